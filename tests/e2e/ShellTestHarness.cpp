/*
 * Starts one process-wide pair of development servers on first use and points every URL session at
 * them through environment variables, then gives each test its own container whose files live
 * under the test's temporary folder. launch() builds a plug-in registry, closes any earlier
 * container, launches through the app delegate and waits for the first finished load, counted by
 * the container's load-finished handler. pumpUntil drives GLib's default context and the manual
 * run loop together; eval, evalAsync and click all wait through it, so they share its time limit.
 * The constructor installs the main loop and the destructor removes it after close().
 */
#include "tests/e2e/ShellTestHarness.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <stdexcept>

#include "net/TWNetPlugins.h"
#include "platform/FileLocations.h"
#include "platform/RunLoop.h"
#include "shell/AppDelegate.h"
#include "shell/TWShellPlugins.h"
#include "tests/e2e/PointerClick.h"

namespace tw::test {

namespace {

constexpr const char* kHostName = "e2e.tidewell.test";
constexpr const char* kOtherHostName = "other.tidewell.test";

// Built once per test binary: the function-local static in sharedServer() constructs it on the
// first harness and keeps it for every later test.
struct SharedServer {
  TempDir root;
  std::unique_ptr<DevServer> server;
  std::unique_ptr<DevServer> secondServer;

  SharedServer() {
    DevServerOptions options;
    options.root = root.path() / "server";
    options.hostNames = {kHostName, kOtherHostName, "demo.tidewell.test"};
    server = std::make_unique<DevServer>(options);
    server->publish(ShellTestHarness::kApplication, std::filesystem::path(TIDEWELL_E2E_FIXTURE) / "www");
    server->start();
    // The same folder gives the second server the same CA and certificate.
    secondServer = std::make_unique<DevServer>(options);
    secondServer->publish(ShellTestHarness::kApplication,
                          std::filesystem::path(TIDEWELL_E2E_FIXTURE) / "www");
    secondServer->start();
    // Every URL session of the process trusts the servers' CA and finds their names on loopback.
    setenv("TIDEWELL_CA_FILE", server->caFile().c_str(), 1);
    // Both servers' resolve lists are joined with a comma into the one variable, so the second
    // server's names resolve as well as the first's.
    setenv("TIDEWELL_RESOLVE", (server->resolveList() + "," + secondServer->resolveList()).c_str(), 1);
  }
};

SharedServer& sharedServer() {
  static SharedServer shared;
  return shared;
}

}  // namespace

ShellTestHarness::ShellTestHarness() {
  gtk_init();
  RunLoop::setMain(loop_);
  // Settings and window state go under this test's folder; the destructor sets an empty path
  // again.
  FileLocations::overrideRoot(folder_.path() / "files");
  // Called only for its side effect: the servers run and the environment is set before any
  // container is made.
  sharedServer();
}

ShellTestHarness::~ShellTestHarness() {
  close();
  RunLoop::setMain(nullptr);
  FileLocations::overrideRoot({});
}

void ShellTestHarness::close() {
  container_.reset();
  // Let WebKit finish tearing the view down before the next container makes one.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Shell work posted to the manual loop while the container was torn down runs here, after GLib's
  // pending events.
  loop_->runUntilIdle();
}

DevServer& ShellTestHarness::server() { return *sharedServer().server; }

DevServer& ShellTestHarness::secondServer() { return *sharedServer().secondServer; }

std::string ShellTestHarness::hostOnSecondPort() {
  return std::string(kHostName) + ":" + std::to_string(secondServer().port());
}

std::string ShellTestHarness::host() {
  return std::string(kHostName) + ":" + std::to_string(server().port());
}

std::string ShellTestHarness::otherHost() {
  return std::string(kOtherHostName) + ":" + std::to_string(server().port());
}

AppConfiguration ShellTestHarness::configuration() const {
  AppConfiguration configuration;
  configuration.id = "com.tidewell.e2e";
  configuration.name = "E2E";
  configuration.urlScheme = kAppScheme;
  configuration.startPage = "tidewell://" + host() + "/" + kApplication + "/index.html";
  configuration.folder = folder_.path();
  configuration.preferences.set("DefaultHostname", host());
  configuration.preferences.set("DefaultApplicationURL", kApplication);
  configuration.preferences.set("WebViewEngine", "TWWKWebViewEngine");
  configuration.plugins = {
      PluginEntry{"TWProtocolManagerPlugin", "TWProtocolManagerPlugin", true},
      PluginEntry{"Echo", EchoPlugin::kClassName, true},
      PluginEntry{"TWDeepLinks", "TWDeepLinks", true},
  };
  return configuration;
}

WebKitContainer& ShellTestHarness::launch(AppConfiguration configuration,
                                          const std::function<void(PluginRegistry&)>& addPlugins) {
  PluginRegistry registry;
  registerShellPlugins(registry);
  registerNetPlugins(registry);
  registry.add<EchoPlugin>(EchoPlugin::kClassName);
  if (addPlugins) addPlugins(registry);
  // Cleared so that commands recorded in an earlier launch do not count for this one.
  EchoPlugin::record() = {};
  // The old container must be gone before the new one is made, so that two web views never exist
  // at once.
  close();
  container_ = std::make_unique<WebKitContainer>(std::move(configuration), std::move(registry), application_);
  // waitForLoad() compares this counter with its value at the call, so each finished load counts
  // once.
  container_->setLoadFinishedHandler([this] { ++loads_; });
  AppDelegate delegate;
  if (!delegate.didFinishLaunching(*container_)) {
    throw std::runtime_error("the launch failed");
  }
  if (!waitForLoad()) {
    throw std::runtime_error("the start page did not load");
  }
  return *container_;
}

bool ShellTestHarness::pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Work posted to the manual loop from other threads does not wake GLib: look every few
  // milliseconds.
  guint wake = g_timeout_add(
      5, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool reached = false;
  // done() is checked before any pumping, so a condition already true returns at once.
  while (!(reached = done()) && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    loop_->runUntilIdle();
  }
  g_source_remove(wake);
  return reached;
}

bool ShellTestHarness::waitForLoad() {
  // Only loads that finish after this call count; a load finished earlier is already included in
  // seen.
  int seen = loads_;
  return pumpUntil([&] { return loads_ > seen; });
}

bool ShellTestHarness::click(const std::string& selector, WebKitView& view) {
  // The script returns the text 'null' when no element matches; that text, like any text that is
  // not a pair of numbers, fails the check below.
  Json point = Json::parse(eval("(function () { var e = document.querySelector(" + Json(selector).dump() +
                                    "); if (!e) { return 'null'; } var r = e.getBoundingClientRect();"
                                    " return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]); })()",
                                view)
                               .value_or("null"),
                           nullptr, false);
  if (!point.is_array() || point.size() != 2) return false;
  // Page coordinates are CSS pixels: a zoomed page is larger on the screen.
  const double zoom = webkit_web_view_get_zoom_level(view.webKitWebView());
  // With zoom 1.5, a centre at (100, 40) in CSS pixels is clicked at (150, 60) in widget
  // coordinates.
  return clickAt(view.widget(), point[0].get<double>() * zoom, point[1].get<double>() * zoom);
}

std::optional<std::string> ShellTestHarness::eval(const std::string& script, WebView& view) {
  bool done = false;
  std::optional<std::string> value;
  view.evaluateJavaScript(
      script, [&](std::optional<std::string> result, std::optional<std::string> error) {
        // An exception takes precedence over any result.
        value = error ? std::optional<std::string>("error: " + *error) : result;
        done = true;
      });
  if (!pumpUntil([&] { return done; })) {
    // A timeout gives an error text rather than an absent value, so it cannot be mistaken for
    // undefined or null.
    return "error: no answer";
  }
  return value;
}

Json ShellTestHarness::evalAsync(const std::string& expression, WebView& view) {
  // The trailing 0 makes the evaluation itself return a plain number instead of the promise; the
  // settled outcome is parked in window.__e2e as JSON.
  eval("window.__e2e = undefined; Promise.resolve().then(function () { return (" + expression +
           "); }).then(function (v) { window.__e2e = JSON.stringify({ok: v === undefined ? null : v}); },"
           " function (e) { window.__e2e = JSON.stringify({err: (e && e.message) || e}); }); 0",
       view);
  std::optional<std::string> text;
  pumpUntil([&] {
    // Each poll is an eval, which pumps on its own, nested within this pumpUntil; it is absent
    // while window.__e2e is still undefined.
    text = eval("window.__e2e === undefined ? null : window.__e2e", view);
    return text.has_value();
  });
  return text ? Json::parse(*text, nullptr, false) : Json{{"err", "no answer"}};
}

}  // namespace tw::test
