#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/Json.h"
#include "platform/container/AppConfiguration.h"
#include "platform/container/Application.h"
#include "platform/container/PluginRegistry.h"
#include "platform/linux/webkit/WebKitContainer.h"

namespace tw {

// When an unattended run ends by itself.
enum class QuitWhen {
  Never,    // when the window closes (or at the time-out)
  Ready,    // once the page is ready to be seen: its launch view is gone
  Updated,  // once ready and the updater has settled: on the server's newest version, or why not
  Idle,     // once ready and nothing has happened for a while (no request, no bridge traffic)
};

// How one run of the shell goes.
struct WebKitRunOptions {
  // A deep link to open once the app runs.
  std::optional<std::string> openURL;
  // Unattended runs: save the window as a PNG when the page is ready (or at the time-out).
  std::optional<std::filesystem::path> screenshot;
  QuitWhen quitWhen = QuitWhen::Never;
  // Quit after this many seconds whatever happens (a screenshot then still to be taken gets up to
  // 3 s more); the exit status is then 3 unless the run had reached what quitWhen waits for (or the
  // page was ready, without quitWhen). With quitWhen, a launch view taken away by its own time-out
  // before the page was ready ends the run with status 5.
  std::optional<double> timeoutSeconds;
  // One instance per app: a second start hands its deep link to the first and ends. Unattended
  // runs are one-shot and never single-instance.
  bool singleInstance = true;
};

// The app's process on GtkApplication: starts the delegate's launch, hands deep links of later
// starts to the running instance, and carries out the unattended options. Main thread.
class WebKitApplication {
 public:
  WebKitApplication(AppConfiguration configuration, PluginRegistry registry,
                    std::unique_ptr<ApplicationDelegate> delegate, WebKitRunOptions options);
  ~WebKitApplication();
  WebKitApplication(const WebKitApplication&) = delete;
  WebKitApplication& operator=(const WebKitApplication&) = delete;

  // Runs until the last window closes (or an unattended run ends); returns the exit status.
  int run(int argc, char** argv);

  // The value after "--open-url", else a trailing argument that is a URL of the app's own scheme.
  static std::optional<std::string> deepLinkArgument(int argc, const char* const* argv,
                                                     const std::string& appScheme);

  // A valid application id for GApplication made from the app's id.
  static std::string applicationId(const std::string& appId);

 private:
  static int onCommandLine(GApplication* application, GApplicationCommandLine* commandLine, gpointer self);
  int launch(const std::optional<std::string>& openURL);
  void pageReady();
  void launchTimedOut();
  void updateSettled(const Json& report);
  void watchForIdle();
  // Quits when the run has reached what quitWhen waits for.
  void quitIfDone();
  void finishUnattended(int status);

  AppConfiguration configuration_;
  PluginRegistry registry_;
  std::unique_ptr<ApplicationDelegate> delegate_;
  WebKitRunOptions options_;
  GtkApplication* application_ = nullptr;
  std::unique_ptr<WebKitContainer> container_;
  bool ready_ = false;
  std::optional<int> updateStatus_;  // the exit status the settled update gives
  bool idle_ = false;
  bool finishing_ = false;
  int exitStatus_ = 0;
  guint timeoutSource_ = 0;
  guint idleSource_ = 0;
  guint screenshotLimitSource_ = 0;
  uint64_t notificationToken_ = 0;
};

}  // namespace tw
