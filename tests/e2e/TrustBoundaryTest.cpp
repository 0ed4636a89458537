// What pages of other origins, frames and servers' redirects can reach in the real shell: the
// bridge's answers, the app's origin, other programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/TWBridgeLoaderPlugins.h"
#include "tests/e2e/RecordingOpener.h"
#include "tests/e2e/ShellTestHarness.h"

namespace tw::test {
namespace {

std::string appURL(const std::string& path) {
  return "tidewell://" + ShellTestHarness::host() + "/" + ShellTestHarness::kApplication + "/" + path;
}

bool commanded(const std::string& action) {
  const auto& commands = EchoPlugin::record().commands;
  return std::find(commands.begin(), commands.end(), action) != commands.end();
}

class TrustBoundaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ShellTestHarness::server().faults().clear();
    ShellTestHarness::secondServer().requests().clear();
    ExternalURLOpener::setCurrent(opener_);
  }
  void TearDown() override {
    ShellTestHarness::server().releaseDelayed();
    ShellTestHarness::server().faults().clear();
    ExternalURLOpener::setCurrent(nullptr);
  }

  // Pumps for a while: for what must not happen, there is nothing to wait for.
  void settle(std::chrono::milliseconds time = std::chrono::milliseconds(500)) {
    auto until = std::chrono::steady_clock::now() + time;
    harness_.pumpUntil([&] { return std::chrono::steady_clock::now() > until; });
  }

  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  ShellTestHarness harness_;
};

TEST_F(TrustBoundaryTest, ARedirectOutOfTheAppsOriginIsNotFollowedUnderTheScheme) {
  harness_.launch(harness_.configuration());
  const std::string away = "https://" + ShellTestHarness::hostOnSecondPort() + "/E2E/";
  ShellTestHarness::server().faults().set("/E2E/moved.txt", DevFault::redirect(away + "sub/target.txt", 302));
  ShellTestHarness::server().faults().set("/E2E/same.txt", DevFault::redirect("/E2E/sub/target.txt", 302));
  ShellTestHarness::server().faults().set("/E2E/gone.html",
                                          DevFault::redirect(away + "redirected.html", 302));

  // Within the origin the redirect is followed.
  Json same = harness_.evalAsync("fetch('same.txt').then(function (r) { return r.text(); })");
  EXPECT_EQ(same, (Json{{"ok", "moved content from the other host\n"}}));

  // Out of it (the app's host name, another port), the load fails: neither a fetch nor a page.
  Json moved = harness_.evalAsync("fetch('moved.txt').then(function (r) { return r.text(); })");
  EXPECT_TRUE(moved.contains("err")) << moved.dump();
  harness_.container().engine()->loadURL(appURL("gone.html"));
  ASSERT_TRUE(harness_.waitForLoad());
  settle();
  EXPECT_FALSE(commanded("fromRedirected"));
  EXPECT_TRUE(ShellTestHarness::secondServer().requests().forPath("/E2E/sub/target.txt").empty());
  EXPECT_TRUE(ShellTestHarness::secondServer().requests().forPath("/E2E/redirected.html").empty());
}

TEST_F(TrustBoundaryTest, AnAnswerGoesToTheDocumentThatAskedNotToThePageTheViewShowsNow) {
  harness_.launch(harness_.configuration());
  // The asking document gets its answer.
  harness_.eval("tidewell.exec('Echo', 'later', ['first'], function (v) { window.answers.push(v); }); 0");
  ASSERT_TRUE(harness_.pumpUntil([] { return commanded("later"); }));
  EchoPlugin::answerLater();
  ASSERT_TRUE(harness_.pumpUntil(
      [&] { return harness_.eval("JSON.stringify(window.answers)") == R"([["first"]])"; }));

  // It asks again and goes; a page of another origin comes, and the view starts loading the app's
  // next page, so the view's URL is the app's while the other page is still the one shown.
  EchoPlugin::record().commands.clear();
  harness_.eval("tidewell.exec('Echo', 'later', ['second'], function (v) { window.answers.push(v); }); 0");
  ASSERT_TRUE(harness_.pumpUntil([] { return commanded("later"); }));
  harness_.container().engine()->loadURL("tidewell://" + ShellTestHarness::otherHost() + "/E2E/thief.html");
  ASSERT_TRUE(harness_.waitForLoad());
  ASSERT_EQ(harness_.eval("document.title"), "E2E thief");
  ShellTestHarness::server().faults().set("/E2E/second.html", DevFault::delayed(std::chrono::seconds(60)));
  harness_.container().engine()->loadURL(appURL("second.html"));
  ASSERT_TRUE(harness_.pumpUntil([&] {
    return harness_.container().webView()->currentURL() == appURL("second.html") &&
           !ShellTestHarness::server().requests().forPath("/E2E/second.html").empty();
  }));
  ASSERT_EQ(harness_.eval("document.title"), "E2E thief");

  // The answer is sent now; an evaluation after it runs after anything it made the view run.
  EchoPlugin::answerLater();
  EXPECT_EQ(harness_.eval("JSON.stringify(window.stolen)"), "[]");
}

TEST_F(TrustBoundaryTest, OnlyTheUsersClickInTheAppsTopFrameStartsAnotherProgram) {
  AppConfiguration configuration = harness_.configuration();
  configuration.plugins.push_back(PluginEntry{"TWBridgeLoader", "TWBridgeLoader", true});
  configuration.startPage = appURL("links.html?" + ShellTestHarness::otherHost());
  harness_.launch(configuration, [](PluginRegistry& registry) { registerBridgeLoaderPlugins(registry); });
  // The launch view covers the page until the page hides it.
  ASSERT_EQ(harness_.evalAsync("tidewell.execPromise('LaunchScreen', 'hide', [])"), (Json{{"ok", nullptr}}));
  // The frame of another origin tried on its own as it loaded.
  ASSERT_TRUE(harness_.pumpUntil(
      [&] { return !ShellTestHarness::server().requests().forPath("/E2E/external-frame.html").empty(); }));
  settle();
  // A script run in the app's page: WebKit counts the evaluation as a gesture, but no person's input
  // reached the page.
  harness_.eval("location.href = 'external:https://example.org/script'; 0");
  settle();
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{});

  // A person's click in the frame. Its report comes from the frame's own process and may be
  // slow on a loaded machine: it must be in before the next click, which it would otherwise follow.
  ASSERT_TRUE(harness_.click("#frame"));
  settle(std::chrono::seconds(3));
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{});

  // A person's click on the app's own link.
  ASSERT_TRUE(harness_.click("#external"));
  ASSERT_TRUE(harness_.pumpUntil([&] { return !opener_->opened().empty(); }));
  EXPECT_EQ(opener_->opened(), std::vector<std::string>{"https://example.org/from-top"});
  // The page stays where it is.
  EXPECT_EQ(harness_.eval("document.title"), "E2E links");
}

// The page's title, read without running script in the page (an evaluation counts as a gesture).
std::string titleOf(WebKitContainer& container) {
  const char* title = webkit_web_view_get_title(container.webView()->webKitWebView());
  return title ? title : "";
}

TEST_F(TrustBoundaryTest, TheShellsAnswersGiveThePageNoUserActivationAPersonsClickDoes) {
  WebKitContainer& container = harness_.launch(harness_.configuration());
  // File choosers the page opens, counted and closed at once.
  int choosers = 0;
  WebKitWebView* view = container.webView()->webKitWebView();
  const gulong chooserHandler = g_signal_connect(
      view, "run-file-chooser",
      G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        webkit_file_chooser_request_cancel(request);
        return TRUE;
      }),
      &choosers);

  // The answer the page fetches after that sets a cookie, which the shell tells the page of.
  DevServer& server = ShellTestHarness::server();
  DevFault setsCookie = DevFault::withStatus(200, "set");
  setsCookie.headers = {{"Set-Cookie", "seen=1; Path=/; Max-Age=60"}};
  server.faults().set("/E2E/sub/set-cookie.txt", setsCookie);

  // Loaded as a navigation of the shell's: nothing a person did reaches the page. Its bridge call's
  // answer, then the word that its cookies changed, try a file chooser and a clipboard write.
  container.engine()->loadURL(appURL("activation.html"));
  ASSERT_TRUE(harness_.pumpUntil([&] { return titleOf(container).rfind("answer: ", 0) == 0; }))
      << titleOf(container);
  EXPECT_EQ(titleOf(container), "answer: refused NotAllowedError");
  const bool noticed =
      harness_.pumpUntil([&] { return titleOf(container).rfind("cookie notice: ", 0) == 0; });
  server.faults().remove("/E2E/sub/set-cookie.txt");
  ASSERT_TRUE(noticed) << titleOf(container);
  EXPECT_EQ(titleOf(container), "cookie notice: refused NotAllowedError");
  EXPECT_EQ(choosers, 0);

  // A person's click may do both.
  ASSERT_TRUE(harness_.click("#try"));
  ASSERT_TRUE(harness_.pumpUntil([&] { return titleOf(container).rfind("click: ", 0) == 0; }))
      << titleOf(container);
  EXPECT_EQ(titleOf(container), "click: written");
  EXPECT_EQ(choosers, 1);
  g_signal_handler_disconnect(view, chooserHandler);
}

TEST_F(TrustBoundaryTest, ADeepLinkReachesOnlyAPageOfTheAppsOrigin) {
  AppConfiguration configuration = harness_.configuration();
  configuration.preferences.set("DisableTWDeepLinks", "true");  // links go to window.handleOpenURL
  harness_.launch(configuration);

  // The view shows a page of another origin, the app's host name on another port, which takes any
  // link it is handed: an OAuth code in a link would be its.
  harness_.container().engine()->loadURL("tidewell://" + ShellTestHarness::hostOnSecondPort() +
                                         "/E2E/thief.html");
  ASSERT_TRUE(harness_.waitForLoad());
  ASSERT_EQ(harness_.eval("document.title"), "E2E thief");
  const std::string link = std::string(ShellTestHarness::kAppScheme) + "://E2E/callback?code=s3cret";
  harness_.container().openURL(link);
  settle(std::chrono::seconds(1));
  EXPECT_EQ(harness_.eval("JSON.stringify(window.stolen)"), "[]");

  // The link waited for a page of the app, and goes to it.
  harness_.container().engine()->loadURL(appURL("index.html"));
  ASSERT_TRUE(harness_.waitForLoad());
  EXPECT_TRUE(harness_.pumpUntil([&] {
    return harness_.eval("JSON.stringify(window.openedURLs)") == "[\"" + link + "\"]";
  })) << harness_.eval("JSON.stringify(window.openedURLs)").value_or("(none)");
}

}  // namespace
}  // namespace tw::test
