/*
 * Runs the app's process on GtkApplication: the command-line signal launches the container and the
 * delegate on the first start, and forwards a later start's deep link to the running container or
 * raises its window. For unattended runs, launch arms a time-out and an update observer.
 * pageReady, updateSettled and the idle watch each set a flag and call quitIfDone, which decides
 * by quitWhen whether finishUnattended ends the run. finishUnattended records the exit status once
 * and can wait three frames to save a screenshot, with a time cap, before quitting. The destructor
 * removes the GLib sources still armed, and run returns the GApplication status or the recorded
 * one.
 */
#include "platform/linux/webkit/WebKitApplication.h"

#include <cctype>
#include <cmath>
#include <iostream>
#include <utility>
#include <vector>

#include "platform/DeviceLog.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/container/UpdateStatusPlugin.h"

namespace tw {

namespace {

constexpr const char* kLog = "tidewell-shell";
// Exit statuses of unattended runs; a failed launch gives 1 and a run that reached its goal gives
// 0.
constexpr int kTimedOutStatus = 3;
constexpr int kNotUpdatedStatus = 4;
constexpr int kNeverReadyStatus = 5;
// How long a screenshot may take once the run is over: a page that stopped answering never draws.
constexpr guint kScreenshotLimitMilliseconds = 3000;
// Nothing happening for this long is idle: longer than a page's usual pauses between requests.
constexpr auto kIdleQuiet = std::chrono::seconds(2);
// How often the idle watch looks at the container's activity.
constexpr guint kIdleLookMilliseconds = 100;

}  // namespace

WebKitApplication::WebKitApplication(AppConfiguration configuration, PluginRegistry registry,
                                     std::unique_ptr<ApplicationDelegate> delegate, WebKitRunOptions options)
    : configuration_(std::move(configuration)),
      registry_(std::move(registry)),
      delegate_(std::move(delegate)),
      options_(std::move(options)) {
  // Any unattended option makes the process non-unique, so it never hands its arguments to an
  // instance already running and exits without doing its own run.
  bool unattended = options_.quitWhen != QuitWhen::Never || options_.screenshot || options_.timeoutSeconds;
  auto flags = static_cast<GApplicationFlags>(
      G_APPLICATION_HANDLES_COMMAND_LINE |
      ((options_.singleInstance && !unattended) ? 0 : G_APPLICATION_NON_UNIQUE));
  application_ = gtk_application_new(applicationId(configuration_.id).c_str(), flags);
  // The signal data is this bare pointer; it stays valid because the destructor unrefs
  // application_.
  g_signal_connect(application_, "command-line", G_CALLBACK(&WebKitApplication::onCommandLine), this);
}

WebKitApplication::~WebKitApplication() {
  if (timeoutSource_) {
    g_source_remove(timeoutSource_);
  }
  if (idleSource_) {
    g_source_remove(idleSource_);
  }
  if (screenshotLimitSource_) {
    g_source_remove(screenshotLimitSource_);
  }
  if (notificationToken_) {
    NotificationCenter::defaultCenter().removeObserver(notificationToken_);
  }
  // The container is destroyed before the application object it was built with.
  container_.reset();
  g_object_unref(application_);
}

std::string WebKitApplication::applicationId(const std::string& appId) {
  // An id is kept as it stands only if GLib accepts it and it has a dot; otherwise, for example,
  // "my app!" becomes "org.tidewell.shell.my_app_" and "3d" becomes "org.tidewell.shell.app_3d".
  if (g_application_id_is_valid(appId.c_str()) && appId.find('.') != std::string::npos) {
    return appId;
  }
  std::string cleaned;
  for (char c : appId) {
    cleaned += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  if (cleaned.empty() || std::isdigit(static_cast<unsigned char>(cleaned[0]))) {
    cleaned = "app_" + cleaned;
  }
  // The cut at 200 characters plus the 19-character prefix keeps the id within the 255 characters
  // GLib allows.
  return "org.tidewell.shell." + cleaned.substr(0, 200);
}

std::optional<std::string> WebKitApplication::deepLinkArgument(int argc, const char* const* argv,
                                                               const std::string& appScheme) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The first "--open-url" wins; one with no value after it is skipped and the search goes on.
    if (arg == "--open-url" && i + 1 < argc) {
      return std::string(argv[i + 1]);
    }
    if (arg.rfind("--open-url=", 0) == 0) {
      return arg.substr(11);
    }
  }
  // Only the last argument is checked, and argv[0] never counts; it must start with the scheme
  // followed by a colon.
  if (argc > 1 && !appScheme.empty()) {
    std::string last = argv[argc - 1];
    if (last.rfind(appScheme + ":", 0) == 0) {
      return last;
    }
  }
  return std::nullopt;
}

int WebKitApplication::run(int argc, char** argv) {
  int status = g_application_run(G_APPLICATION(application_), argc, argv);
  container_.reset();
  // A nonzero status from GApplication takes precedence over the recorded unattended status.
  return status != 0 ? status : exitStatus_;
}

int WebKitApplication::onCommandLine(GApplication*, GApplicationCommandLine* commandLine, gpointer data) {
  auto* self = static_cast<WebKitApplication*>(data);
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(commandLine, &argc);
  auto deepLink = deepLinkArgument(argc, argv, self->configuration_.urlScheme);
  g_strfreev(argv);
  // No container yet means this instance has not launched; the --open-url option takes precedence
  // over a link among the forwarded arguments.
  if (!self->container_) {
    // The first start: this process is the app.
    std::optional<std::string> link = self->options_.openURL ? self->options_.openURL : deepLink;
    return self->launch(link);
  }
  // A later start handed over its arguments: only its deep link matters.
  if (deepLink) {
    deviceLog(kLog, "a later start handed over the link " + *deepLink);
    self->container_->openURL(*deepLink);
  } else if (GtkWindow* window = self->container_->window()) {
    gtk_window_present(window);
  }
  return 0;
}

int WebKitApplication::launch(const std::optional<std::string>& openURL) {
  container_ = std::make_unique<WebKitContainer>(configuration_, registry_, application_);
  container_->setPageReadyHandler([this] { pageReady(); });
  container_->setLaunchTimedOutHandler([this] { launchTimedOut(); });
  // The flag lives in the lambda, so only the first finished load is logged.
  container_->setLoadFinishedHandler([first = true]() mutable {
    if (std::exchange(first, false)) {
      deviceLog(kLog, "the start page has loaded");
    }
  });
  // On failure the status is kept in exitStatus_ and also returned from the command-line handler.
  if (!delegate_->didFinishLaunching(*container_)) {
    deviceLog(kLog, "the launch failed");
    exitStatus_ = 1;
    return 1;
  }
  if (openURL) {
    container_->openURL(*openURL);
  }
  // Update notifications are observed only when the run waits for the updater.
  if (options_.quitWhen == QuitWhen::Updated) {
    notificationToken_ = NotificationCenter::defaultCenter().addObserver(
        UpdateStatusPlugin::kUpdateSettledNotification,
        [this](const Notification& notification) { updateSettled(notification.object); });
  }
  if (options_.timeoutSeconds) {
    // Negative seconds count as 0; 2.5 s becomes 2500 ms.
    auto milliseconds = static_cast<guint>(std::lround(std::max(0.0, *options_.timeoutSeconds) * 1000));
    timeoutSource_ = g_timeout_add(
        milliseconds,
        +[](gpointer data) {
          auto* self = static_cast<WebKitApplication*>(data);
          self->timeoutSource_ = 0;
          // A time-out counts as success only when the run waits for nothing beyond the window and
          // the page was ready; every other case exits with 3.
          const bool done = self->ready_ && self->options_.quitWhen == QuitWhen::Never;
          deviceLog(kLog, done           ? "time-out reached"
                          : self->ready_ ? "time-out reached before the run was done"
                                         : "time-out reached before the page was ready");
          self->finishUnattended(done ? 0 : kTimedOutStatus);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  return 0;
}

void WebKitApplication::pageReady() {
  if (ready_) {
    // A later readiness only re-checks quitIfDone and does not arm the idle watch again.
    quitIfDone();  // a new version's first page, uncovered after an update
    return;
  }
  ready_ = true;
  deviceLog(kLog, "the page is ready");
  // Without quitWhen, readiness never quits; a screenshot is taken with status -1, which keeps the
  // app running.
  if (options_.quitWhen == QuitWhen::Never) {
    if (options_.screenshot) {
      // Keep running, but leave the picture of the ready page.
      finishUnattended(-1);
    }
    return;
  }
  if (options_.quitWhen == QuitWhen::Idle) {
    watchForIdle();
  }
  quitIfDone();
}

void WebKitApplication::launchTimedOut() {
  if (ready_) {
    return;
  }
  if (options_.quitWhen == QuitWhen::Never) {
    if (options_.screenshot) {
      // The page shows from now on, ready or not: leave its picture.
      finishUnattended(-1);
    }
    return;
  }
  deviceLog(kLog, "the launch screen's time-out took it away before the page was ready");
  finishUnattended(kNeverReadyStatus);
}

void WebKitApplication::updateSettled(const Json& report) {
  // A missing state reads as empty, which is not "current" and so gives kNotUpdatedStatus.
  const std::string state = report.value("state", "");
  deviceLog(kLog, "the update has settled: " + state + " (" + report.value("text", "") + ")");
  // Only the first settled report sets the status; later ones are logged only.
  if (!updateStatus_) {
    updateStatus_ = state == "current" ? 0 : kNotUpdatedStatus;
    quitIfDone();
  }
}

void WebKitApplication::watchForIdle() {
  struct Watch {
    WebKitApplication* self;
    uint64_t activity = 0;
    std::chrono::steady_clock::time_point quietSince = std::chrono::steady_clock::now();
  };
  // The Watch belongs to the GLib source and is freed by its destroy notify when the source is
  // removed.
  auto owned = std::make_unique<Watch>(Watch{this, container_->activityCount()});
  idleSource_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kIdleLookMilliseconds,
      +[](gpointer data) -> gboolean {
        auto* watch = static_cast<Watch*>(data);
        WebKitApplication* self = watch->self;
        const auto now = std::chrono::steady_clock::now();
        const uint64_t activity = self->container_->activityCount();
        // Any change in the activity count, or any request in flight, restarts the quiet period;
        // with activity last seen at time t, idle is declared at the first 100 ms look at or after
        // t + 2 s.
        if (activity != watch->activity || self->container_->hasRequestsInFlight()) {
          watch->activity = activity;
          watch->quietSince = now;
          return G_SOURCE_CONTINUE;
        }
        if (now - watch->quietSince < kIdleQuiet) {
          return G_SOURCE_CONTINUE;
        }
        self->idleSource_ = 0;
        self->idle_ = true;
        deviceLog(kLog, "the app is idle");
        self->quitIfDone();
        return G_SOURCE_REMOVE;
      },
      owned.release(), +[](gpointer data) { std::unique_ptr<Watch> reclaim(static_cast<Watch*>(data)); });
}

void WebKitApplication::quitIfDone() {
  if (!ready_) {
    return;
  }
  switch (options_.quitWhen) {
    case QuitWhen::Ready:
      finishUnattended(0);
      break;
    case QuitWhen::Updated:
      // After a switch the new version's first page is covered until it is ready: the run is
      // done once that page shows.
      if (updateStatus_ && (!container_->launchView() || container_->launchView()->isHidden())) {
        finishUnattended(*updateStatus_);
      }
      break;
    case QuitWhen::Idle:
      if (idle_) finishUnattended(0);
      break;
    case QuitWhen::Never:
      break;
  }
}

void WebKitApplication::finishUnattended(int status) {
  if (finishing_) {
    return;
  }
  // A negative status takes the picture without quitting and leaves finishing_ unset, so a later
  // call can still end the run.
  bool quit = status >= 0;
  if (quit) {
    finishing_ = true;
    exitStatus_ = status;
  }
  auto done = [this, quit] {
    if (quit) {
      g_application_quit(G_APPLICATION(application_));
    }
  };
  // With no screenshot asked for, or no container to take it from, the run ends at once.
  if (!options_.screenshot || !container_) {
    done();
    return;
  }
  if (quit) {
    // The run ends even when the picture never comes.
    screenshotLimitSource_ = g_timeout_add(
        kScreenshotLimitMilliseconds,
        +[](gpointer data) {
          auto* self = static_cast<WebKitApplication*>(data);
          self->screenshotLimitSource_ = 0;
          deviceLog(kLog, "screenshot failed: the page was not drawn within " +
                              std::to_string(kScreenshotLimitMilliseconds / 1000) + " s");
          g_application_quit(G_APPLICATION(self->application_));
          return G_SOURCE_REMOVE;
        },
        this);
  }
  // The hidden launch view and the page's last changes show from the next frames on.
  struct Wait {
    WebKitApplication* self;
    std::function<void()> done;
    int frames = 0;
  };
  // The Wait belongs to the tick callback and is freed by its destroy notify once the callback is
  // removed.
  auto owned = std::make_unique<Wait>(Wait{this, done});
  // Three paints of the window, then the picture.
  gtk_widget_add_tick_callback(
      GTK_WIDGET(container_->window()),
      +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        // The first two ticks only count; the third takes the picture.
        if (++wait->frames < 3) {
          return G_SOURCE_CONTINUE;
        }
        WebKitApplication* self = wait->self;
        // done and the file name are copied out because returning G_SOURCE_REMOVE frees the Wait
        // while the screenshot finishes later.
        auto finish = wait->done;
        std::string file = self->options_.screenshot->string();
        self->container_->saveScreenshot(
            *self->options_.screenshot, [file, finish](std::optional<std::string> error) {
              deviceLog(kLog, error ? "screenshot failed: " + *error : "screenshot saved to " + file);
              // The quit follows whether the save succeeded or failed.
              finish();
            });
        return G_SOURCE_REMOVE;
      },
      owned.release(), +[](gpointer data) { std::unique_ptr<Wait> reclaim(static_cast<Wait*>(data)); });
}

}  // namespace tw
