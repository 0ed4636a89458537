// The windows a page opens, in the real shell with a person's clicks: a page of the app in a second
// window of the app, a sign-in popup that answers its opener and closes itself, other sites in the
// desktop's browser, and nothing at all without the user's gesture.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/PointerClick.h"
#include "tests/e2e/RecordingOpener.h"
#include "tests/e2e/ShellTestHarness.h"

namespace tw::test {
namespace {

int visibleWindows() {
  GListModel* toplevels = gtk_window_get_toplevels();
  int visible = 0;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
    visible += gtk_widget_get_visible(window);
    g_object_unref(window);
  }
  return visible;
}

std::string appURL(const std::string& path) {
  return "tidewell://" + ShellTestHarness::host() + "/" + ShellTestHarness::kApplication + "/" + path;
}

// The sign-in page: another origin (another host) the app lists as a popup origin. The web view
// reaches plain https hosts only through the desktop's name service and CA store, which a test
// cannot point at loopback; under the app's scheme the page comes from the test's server.
std::string signInOrigin() { return "tidewell://" + ShellTestHarness::otherHost(); }

class DesktopWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { ExternalURLOpener::setCurrent(opener_); }
  void TearDown() override { ExternalURLOpener::setCurrent(nullptr); }

  WebKitContainer& launchWindowsPage(AppConfiguration configuration) {
    configuration.startPage = appURL("windows.html?" + signInOrigin() + "/E2E/popup.html");
    WebKitContainer& container = harness_.launch(std::move(configuration));
    // The launch view covers the page until the page hides it.
    EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('LaunchScreen', 'hide', [])"),
              (Json{{"ok", nullptr}}));
    return container;
  }

  std::vector<WebKitSecondaryWindow*> windows() { return harness_.container().windows()->windows(); }

  // The one window the page opened, once page (its file name) has loaded there.
  WebKitSecondaryWindow* openedWindow(const std::string& page) {
    WebKitSecondaryWindow* opened = nullptr;
    const bool loaded = harness_.pumpUntil([&] {
      if (windows().size() != 1) return false;
      opened = windows().front();
      // The window starts with a blank page of its own.
      return gtk_widget_get_mapped(GTK_WIDGET(opened->window())) &&
             harness_.eval("document.readyState === 'complete' && location.pathname", opened->view()) ==
                 "/E2E/" + page;
    });
    return loaded ? opened : nullptr;
  }

  Json messages() { return Json::parse(harness_.eval("JSON.stringify(window.messages)").value_or("[]")); }

  // Pumps for a while: for what must not happen, there is nothing to wait for.
  void settle(std::chrono::milliseconds time = std::chrono::milliseconds(500)) {
    auto until = std::chrono::steady_clock::now() + time;
    harness_.pumpUntil([&] { return std::chrono::steady_clock::now() > until; });
  }

  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  ShellTestHarness harness_;
};

TEST_F(DesktopWindowsTest, ASignInPopupOfAListedOriginAnswersItsOpenerAndClosesItself) {
  AppConfiguration configuration = harness_.configuration();
  configuration.preferences.set("PopupOrigins", "https://accounts.example.com, " + signInOrigin());
  WebKitContainer& container = launchWindowsPage(configuration);

  ASSERT_TRUE(harness_.click("#open-popup"));
  WebKitSecondaryWindow* popup = openedWindow("popup.html");
  ASSERT_NE(popup, nullptr);
  EXPECT_NE(popup->window(), container.window());
  // At the size window.open asked for.
  EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(popup->window())), 420);
  EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(popup->window())), 360);

  // The person signs in there.
  ASSERT_TRUE(harness_.click("#sign-in", popup->view()));
  ASSERT_TRUE(harness_.pumpUntil([&] { return windows().empty() && !messages().empty(); }));
  EXPECT_EQ(messages(), Json::parse(R"([{"origin": ")" + signInOrigin() +
                                    R"(", "data": {"token": "signed-in", "bridge": "undefined"}}])"));
  EXPECT_EQ(harness_.eval("String(window.popup.closed)"), "true");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(container.window())));
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{});
}

TEST_F(DesktopWindowsTest, APageOfTheAppOpensInASecondWindowSharingItsStorageWithItsOwnBridge) {
  WebKitContainer& container = launchWindowsPage(harness_.configuration());
  harness_.eval(
      "localStorage.setItem('shared', 'from the first window'); document.cookie = 'shared=first'; 0");

  ASSERT_TRUE(harness_.click("#open-app"));
  WebKitSecondaryWindow* second = openedWindow("window-page.html");
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(harness_.pumpUntil([&] { return !messages().empty(); }));
  // Its opener, the app's storage and the bridge are there.
  EXPECT_EQ(messages(), Json::parse(R"([{"origin": ")" + WebKitBridge::originOf(appURL("")) +
                                    R"(", "data": {"from": "window-page", "stored": "from the first window",
                                       "bridge": "object", "cookie": "shared=first"}}])"));
  // A cookie the first window writes later is the second window's at once too.
  harness_.eval("document.cookie = 'later=yes'; 0");
  ASSERT_TRUE(harness_.pumpUntil([&] {
    return harness_.eval("document.cookie", second->view()) == "shared=first; later=yes";
  })) << harness_.eval("document.cookie", second->view()).value_or("");
  EXPECT_EQ(
      harness_.evalAsync("tidewell.execPromise('Echo', 'echo', ['in the second window'])", second->view()),
      (Json{{"ok", {"in the second window"}}}));
  EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('Echo', 'echo', ['in the first window'])"),
            (Json{{"ok", {"in the first window"}}}));

  // Ctrl+W closes the second window and leaves the first.
  ASSERT_TRUE(pressKeys(GTK_WIDGET(second->window()), "<Control>w"));
  ASSERT_TRUE(harness_.pumpUntil([&] { return harness_.eval("String(window.second.closed)") == "true"; }));
  EXPECT_TRUE(windows().empty());
  // ... which it does not close itself.
  ASSERT_TRUE(pressKeys(GTK_WIDGET(container.window()), "<Control>w"));
  EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('Echo', 'echo', ['still here'])"),
            (Json{{"ok", {"still here"}}}));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(container.window())));

  // Closing the first window while another is open leaves the other; the app ends with the last.
  ASSERT_TRUE(harness_.click("#open-app"));
  second = openedWindow("window-page.html");
  ASSERT_NE(second, nullptr);
  gtk_window_close(container.window());
  settle();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(container.window())));
  ASSERT_EQ(windows().size(), 1u);
  EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('Echo', 'echo', ['alone'])", second->view()),
            (Json{{"ok", {"alone"}}}));
  gtk_window_close(second->window());
  ASSERT_TRUE(harness_.pumpUntil([&] { return windows().empty(); }));
  EXPECT_EQ(visibleWindows(), 0);
}

TEST_F(DesktopWindowsTest, AnswersOnAFixedChannelReachThePageInEveryWindowOfTheApp) {
  WebKitContainer& container = launchWindowsPage(harness_.configuration());
  ASSERT_TRUE(harness_.click("#open-app"));
  WebKitSecondaryWindow* second = openedWindow("window-page.html");
  ASSERT_NE(second, nullptr);
  // Each window listens on the fixed channel and keeps what it hears there.
  const std::string listen =
      "window.heard = []; tidewell.addListener('fixed', function (v) { window.heard.push(v); }); 0";
  harness_.eval(listen);
  harness_.eval(listen, second->view());
  // Both windows' documents are known to the shell once each has spoken.
  EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('Echo', 'echo', ['first'])"), (Json{{"ok", {"first"}}}));
  EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('Echo', 'echo', ['second'])", second->view()),
            (Json{{"ok", {"second"}}}));

  container.sendResult(BridgeResult::ok("news"), "fixed");
  const auto heard = [&](WebView& view) { return harness_.eval("JSON.stringify(window.heard)", view); };
  ASSERT_TRUE(harness_.pumpUntil([&] {
    return heard(*container.webView()) == R"(["news"])" && heard(second->view()) == R"(["news"])";
  })) << heard(*container.webView()).value_or("")
      << " " << heard(second->view()).value_or("");

  // Once the second window is gone, the fixed channel still reaches the first.
  gtk_window_close(second->window());
  ASSERT_TRUE(harness_.pumpUntil([&] { return windows().empty(); }));
  container.sendResult(BridgeResult::ok("more"), "fixed");
  ASSERT_TRUE(harness_.pumpUntil([&] { return heard(*container.webView()) == R"(["news","more"])"; }))
      << heard(*container.webView()).value_or("");
}

TEST_F(DesktopWindowsTest, OtherSitesGoToTheBrowserAndNothingOpensWithoutTheUsersGesture) {
  launchWindowsPage(harness_.configuration());
  // Scripts alone open nothing: neither a window nor the browser.
  EXPECT_EQ(harness_.eval("String(window.open('window-page.html'))"), "null");
  EXPECT_EQ(harness_.eval("String(window.open('https://example.org/by-script'))"), "null");
  harness_.eval("document.getElementById('open-site').click(); 0");
  settle();
  EXPECT_TRUE(windows().empty());
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{});

  // A person's click on a link to another site, or on a button that opens one.
  ASSERT_TRUE(harness_.click("#open-site"));
  ASSERT_TRUE(harness_.pumpUntil([&] { return opener_->opened().size() == 1; }));
  ASSERT_TRUE(harness_.click("#open-site-by-script"));
  ASSERT_TRUE(harness_.pumpUntil([&] { return opener_->opened().size() == 2; }));
  EXPECT_EQ(opener_->opened(),
            (std::vector<std::string>{"https://example.org/elsewhere", "https://example.org/by-script"}));
  // An origin the app does not list, even under its own scheme, is no popup.
  ASSERT_TRUE(harness_.click("#open-popup"));
  settle();
  EXPECT_TRUE(windows().empty());
  EXPECT_EQ(opener_->opened().size(), 2u);
}

}  // namespace
}  // namespace tw::test
