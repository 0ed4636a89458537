#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/devserver/DevServer.h"
#include "platform/Json.h"
#include "platform/container/AppConfiguration.h"
#include "platform/container/PluginRegistry.h"
#include "platform/linux/webkit/WebKitContainer.h"
#include "tests/e2e/EchoPlugin.h"
#include "tests/test_util/ManualRunLoop.h"
#include "tests/test_util/TempDir.h"

namespace tw::test {

// The real shell on the real web view, against the development server on loopback: one server per
// test binary with the fixture app published under "E2E" on two host names (and a second one on
// another port), and one container per test, whose files (settings, window state) are in the test's
// own folder. The main loop is a ManualRunLoop (virtual clock for the shell's
// timers) pumped together with GLib's default context, where WebKit and GTK run.
class ShellTestHarness {
 public:
  static constexpr const char* kApplication = "E2E";
  static constexpr const char* kAppScheme = "e2eapp";

  ShellTestHarness();
  ~ShellTestHarness();
  ShellTestHarness(const ShellTestHarness&) = delete;
  ShellTestHarness& operator=(const ShellTestHarness&) = delete;

  static DevServer& server();
  // Another instance on a port of its own, serving the same app under the same names: another
  // origin on the app's host name.
  static DevServer& secondServer();
  // "e2e.tidewell.test:<port>" and "other.tidewell.test:<port>".
  static std::string host();
  static std::string otherHost();
  // "e2e.tidewell.test:<second server's port>".
  static std::string hostOnSecondPort();

  // The fixture app's configuration: the shell's engine, TWDeepLinks and the Echo plug-in.
  AppConfiguration configuration() const;

  // The app's windows belong to application (registered), as in the shell; call before launch().
  // Without one they are plain windows.
  void useApplication(GtkApplication* application) { application_ = application; }

  // Launches the app through its delegate and waits for the start page. addPlugins registers
  // plug-in classes beyond the shell's and the Echo plug-in.
  WebKitContainer& launch(AppConfiguration configuration,
                          const std::function<void(PluginRegistry&)>& addPlugins = {});
  WebKitContainer& container() { return *container_; }
  // Ends the app as it is (its state saved as the container goes), so a later launch() is its next
  // start.
  void close();
  ManualRunLoop& loop() { return *loop_; }

  // Pumps the loops until done() holds; false when limit passed first (a hung shell, not a timing).
  bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30));
  // Waits for the next finished page load.
  bool waitForLoad();

  // A real click of the pointer (the X server's, through its test extension) at the centre of the
  // page's element found by selector, as a person's click: the page gets trusted events and a user
  // gesture. false when the element or the window cannot be found.
  bool click(const std::string& selector) { return click(selector, *container_->webView()); }
  // The same in another view of the app (a window its page opened).
  bool click(const std::string& selector, WebKitView& view);

  // The script's value as text (absent for undefined/null), or the exception text after "error: ".
  std::optional<std::string> eval(const std::string& script) { return eval(script, *container_->webView()); }
  std::optional<std::string> eval(const std::string& script, WebView& view);
  // Awaits the promise expression: {"ok": value} or {"err": reason}.
  Json evalAsync(const std::string& expression) { return evalAsync(expression, *container_->webView()); }
  Json evalAsync(const std::string& expression, WebView& view);

 private:
  TempDir folder_;
  std::shared_ptr<ManualRunLoop> loop_ = std::make_shared<ManualRunLoop>();
  std::unique_ptr<WebKitContainer> container_;
  GtkApplication* application_ = nullptr;
  int loads_ = 0;
};

}  // namespace tw::test
