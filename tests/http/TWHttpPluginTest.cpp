#include <gtest/gtest.h>

#include "http/TWHttpPlugin.h"
#include "http/TWHttpWKWebViewCookieHandlerEngine.h"
#include "net/TWHTTPFactory.h"
#include "platform/container/PluginRegistry.h"
#include "platform/net/CookieStore.h"
#include "tests/e2e/ShellTestHarness.h"

namespace tw::test {
namespace {

class TWHttpPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CookieStore::setShared(CookieStore::makeInMemory());
    server().requests().clear();
    server().faults().clear();
    AppConfiguration configuration = harness_.configuration();
    configuration.plugins.push_back(PluginEntry{"TWHttpPlugin", TWHttpPlugin::kClassName, true});
    harness_.launch(configuration, [](PluginRegistry& registry) {
      registerHttpPlugins(registry, TWHTTPFactory::defaultConfiguration);
    });
  }

  void TearDown() override { server().releaseDelayed(); }

  static DevServer& server() { return ShellTestHarness::server(); }

  // Sends from the page and resolves with the payload, the holder's cookie text and document.cookie
  // as the page reads them the moment the payload arrives. The page reads document.cookie before
  // it sends, too: what it learnt then must not hide the response's cookie afterwards.
  Json sendFromPage(const std::string& arguments) {
    return harness_.evalAsync(
        "(function () { void document.cookie; return tidewell.execPromise('TWHttpPlugin', 'sendRequest', " +
        arguments +
        ").then(function (p) {"
        " return {payload: p, cookie: TidewellNative.HttpCookieManager.getCookie(), document: "
        "document.cookie};"
        " }); })()");
  }

  ShellTestHarness harness_;
};

TEST_F(TWHttpPluginTest, ThePageGetsTheResponseAndItsCookieNoLaterThanTheResult) {
  DevFault login = DevFault::withStatus(200, "welcome");
  login.headers = {{"Set-Cookie", "sid=s1; Path=/"}};
  server().faults().set("/E2E/api/login", login);

  Json answer = sendFromPage("['r1', 'api/login', 'Post', {'X-Trace': 't'}, 5000, {a: 1}]");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const Json& payload = answer["ok"]["payload"];
  EXPECT_EQ(payload["requestId"], "r1");
  EXPECT_TRUE(payload["error"].is_null());
  EXPECT_EQ(payload["data"]["chunkData"], "welcome");
  EXPECT_EQ(payload["data"]["metadata"]["status"], 200);
  EXPECT_EQ(payload["data"]["metadata"]["responseUrl"],
            "https://" + ShellTestHarness::host() + "/E2E/api/login");
  EXPECT_FALSE(payload["data"]["metadata"]["responseHeaders"].contains("set-cookie"));
  EXPECT_EQ(answer["ok"]["cookie"], "sid=s1");
  EXPECT_EQ(answer["ok"]["document"], "sid=s1");

  auto received = server().requests().forPath("/E2E/api/login");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].body, R"({"a":1})");
  EXPECT_EQ(received[0].header("X-Trace"), "t");

  // A cookie from another host is kept natively only: the page's holder does not change.
  DevFault other = DevFault::withStatus(200, "there");
  other.headers = {{"Set-Cookie", "o=1; Path=/"}};
  server().faults().set("/E2E/api/other", other);
  answer =
      sendFromPage("['r2', 'https://" + ShellTestHarness::otherHost() + "/E2E/api/other', 'GET', {}, 5000]");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["payload"]["data"]["chunkData"], "there");
  EXPECT_EQ(answer["ok"]["cookie"], "sid=s1");
  EXPECT_EQ(CookieStore::shared()
                .requestHeaderFieldsForURL("https://" + ShellTestHarness::otherHost() + "/E2E/")
                .at("Cookie"),
            "o=1");

  // The page can neither replace nor list the holder.
  EXPECT_EQ(harness_.eval(
                "TidewellNative.HttpCookieManager = null; "
                "Object.keys(TidewellNative).length + ':' + TidewellNative.HttpCookieManager.getCookie()"),
            "0:sid=s1");

  // A new page asks for its cookies as it starts.
  harness_.container().webView()->reload();
  ASSERT_TRUE(harness_.waitForLoad());
  EXPECT_TRUE(harness_.pumpUntil(
      [&] { return harness_.eval("TidewellNative.HttpCookieManager.getCookie()") == "sid=s1"; }));
}

TEST_F(TWHttpPluginTest, CookieTextReachesOnlyTheAppsOriginAndNeverHttpOnlyCookies) {
  DevFault login = DevFault::withStatus(200, "welcome");
  login.headers = {{"Set-Cookie", "sid=s1; Path=/"}, {"Set-Cookie", "secret=h1; Path=/; Secure; HttpOnly"}};
  server().faults().set("/E2E/api/login", login);
  Json answer = sendFromPage("['r1', 'api/login', 'GET', {}, 5000]");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  // The HttpOnly cookie stays native: kept, sent with native requests, never given to script.
  EXPECT_EQ(answer["ok"]["cookie"], "sid=s1");
  EXPECT_EQ(answer["ok"]["document"], "sid=s1");
  answer = sendFromPage("['r2', 'data.txt', 'GET', {}, 5000]");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["cookie"], "sid=s1");
  auto sent = server().requests().forPath("/E2E/data.txt");
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().header("Cookie").value_or("").find("secret=h1"), std::string::npos);

  // The page cannot swap in a holder of its own for the shell to write to.
  EXPECT_EQ(harness_.eval(
                "window.TidewellNative = {HttpCookieManager: {getCookie: function () { return 'fake'; }}};"
                " var d = Object.getOwnPropertyDescriptor(window, 'TidewellNative');"
                " d.writable + ':' + d.configurable + ':' + TidewellNative.HttpCookieManager.getCookie()"),
            "false:false:sid=s1");

  // A page on the app's host name but another port is another origin: whatever it does, the
  // cookie text never reaches it.
  const std::string foreign = "tidewell://" + ShellTestHarness::hostOnSecondPort() + "/E2E/second.html";
  harness_.container().engine()->loadURL(foreign);
  ASSERT_TRUE(harness_.waitForLoad());
  ASSERT_EQ(harness_.eval("location.href"), foreign);
  const std::string thief =
      "window.stolen = []; var thief = {HttpCookieManager: {setCookie: function (l) { "
      "window.stolen.push(l[0]); },"
      " getCookie: function () { return ''; }}};"
      " try { window.TidewellNative = thief; } catch (e) {}"
      " try { Object.defineProperty(window, 'TidewellNative', {value: thief}); } catch (e) {}";
  harness_.eval(thief + "; window.webkit.messageHandlers.TWHttpSyncNow.postMessage(undefined); 0");
  // Nothing answers on a refusal: give the asked-for push time to arrive, had it been made.
  auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  harness_.pumpUntil([&] { return std::chrono::steady_clock::now() > settle; });
  EXPECT_EQ(
      harness_.eval("JSON.stringify(window.stolen) + ':' + TidewellNative.HttpCookieManager.getCookie()"),
      "[]:");
  // The push the engine makes, run in this page directly: refused by the page's own origin.
  harness_.eval(TWHttpWKWebViewCookieHandlerEngine::forAppOriginOnly(
      TWHttpWKWebViewCookieHandlerEngine::generateSetCookieJsScript("sid=s1"),
      TWHttpPlugin::appOriginOf(harness_.configuration().startPage)));
  EXPECT_EQ(harness_.eval("JSON.stringify(window.stolen)"), "[]");
  // Nor does document.cookie give this page the app's cookies, or let it write one for the app:
  // the store's answers are for the app's origin only, asked from this page's origin or the app's.
  EXPECT_EQ(harness_.eval("document.cookie"), "");
  const std::string appOrigin = TWHttpPlugin::appOriginOf(harness_.configuration().startPage);
  const auto postFromPage = [&](const std::string& origin) {
    return harness_.evalAsync(
        "fetch('" + origin + "/.tidewell/cookies?url=' + encodeURIComponent('" +
        harness_.configuration().startPage +
        "') + '&set=stolen%3D1', {method: 'POST'}).then(function (r) { return r.status; },"
        " function () { return 'failed'; })");
  };
  EXPECT_EQ(postFromPage("tidewell://" + ShellTestHarness::hostOnSecondPort()), Json({{"ok", 403}}));
  EXPECT_EQ(postFromPage(appOrigin), Json({{"ok", "failed"}}));
  for (const HTTPCookie& cookie : CookieStore::shared().allCookies()) EXPECT_NE(cookie.name, "stolen");

  // Back on the app's page, the cookies come again as it starts.
  harness_.container().engine()->loadURL(harness_.configuration().startPage);
  ASSERT_TRUE(harness_.waitForLoad());
  EXPECT_TRUE(harness_.pumpUntil(
      [&] { return harness_.eval("TidewellNative.HttpCookieManager.getCookie()") == "sid=s1"; }));
}

TEST_F(TWHttpPluginTest, ErrorsComeBackInsideAnOkPayload) {
  struct Case {
    std::string arguments;
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"['e1', 'api/x', 'PUT', {}, 5000]", 1, "HTTP method must be GET or POST"},
      {"['e2', 'api/x', 'GET', {}, -1]", 1, "Missing/invalid value for parameter timeout"},
      {"['e3', 'api/x', 'GET', {'X-A': 'v\\r\\nX-B: injected'}, 5000]", 1, "Invalid value for header X-A"},
      {"['e4', 'file:///etc/passwd', 'GET', {}, 5000]", 1, "Resolved URL is invalid"},
      {"['', 'api/x', 'GET', {}, 5000]", 1, "Missing/invalid value for parameter requestId"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.arguments);
    Json answer = sendFromPage(item.arguments);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_TRUE(answer["ok"]["payload"]["data"].is_null());
    EXPECT_EQ(answer["ok"]["payload"]["error"]["errorCode"], item.code);
    EXPECT_EQ(answer["ok"]["payload"]["error"]["errorMessage"], item.message);
  }
  EXPECT_TRUE(server().requests().forPath("/E2E/api/x").empty());

  server().faults().set("/E2E/api/drop", DevFault::dropped());
  Json dropped = sendFromPage("['e5', 'api/drop', 'GET', {}, 5000]");
  ASSERT_TRUE(dropped.contains("ok")) << dropped.dump();
  EXPECT_EQ(dropped["ok"]["payload"]["error"]["errorCode"], 3);
}

TEST_F(TWHttpPluginTest, AnAbortedRequestNeverAnswersThePage) {
  server().faults().set("/E2E/api/slow", DevFault::delayed(std::chrono::minutes(10)));
  harness_.eval(
      "window.__slow = []; tidewell.exec('TWHttpPlugin', 'sendRequest', ['s1', 'api/slow', 'GET', {}, 60000],"
      " function (p) { window.__slow.push(p); }, function (p) { window.__slow.push(p); }); 0");
  ASSERT_TRUE(harness_.pumpUntil([&] { return !server().requests().forPath("/E2E/api/slow").empty(); }));

  Json aborted = harness_.evalAsync("tidewell.execPromise('TWHttpPlugin', 'abortRequest', ['s1'])");
  EXPECT_EQ(aborted, (Json{{"ok", {{"requestId", "s1"}, {"data", nullptr}, {"error", nullptr}}}}));
  server().releaseDelayed();

  // A later request's answer arrives; the aborted one's never does.
  server().faults().set("/E2E/api/fast", DevFault::withStatus(200, "fast"));
  Json fast = sendFromPage("['f1', 'api/fast', 'GET', {}, 5000]");
  ASSERT_TRUE(fast.contains("ok")) << fast.dump();
  EXPECT_EQ(fast["ok"]["payload"]["data"]["chunkData"], "fast");
  EXPECT_EQ(harness_.eval("String(window.__slow.length)"), "0");
}

}  // namespace
}  // namespace tw::test
