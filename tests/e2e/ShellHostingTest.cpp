#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "platform/linux/webkit/WebKitView.h"
#include "shell/TWDeepLinks.h"
#include "shell/TWWKWebViewEngine.h"
#include "tests/e2e/ShellTestHarness.h"

namespace tw::test {
namespace {

using std::chrono::milliseconds;

std::vector<DevRecordedRequest> requestsFor(const std::string& path) {
  return ShellTestHarness::server().requests().forPath(path);
}

class ShellHostingTest : public ::testing::Test {
 protected:
  ShellTestHarness harness_;
};

TEST_F(ShellHostingTest, StartPageLoadsThroughTheSchemeAsHttpsWithTheDefaultHeaders) {
  ShellTestHarness::server().requests().clear();
  AppConfiguration configuration = harness_.configuration();
  configuration.preferences.set("AutoHideLaunchScreen", "false");  // the page hides it
  WebKitContainer& container = harness_.launch(configuration);

  // The view controller made the launch view opaque as soon as the view had loaded, and it stays
  // over the loaded page until the page hides it.
  ASSERT_NE(container.launchView(), nullptr);
  EXPECT_EQ(container.launchView()->alpha(), 1.0);
  EXPECT_FALSE(container.launchView()->isHidden());

  EXPECT_EQ(harness_.eval("location.href"), "tidewell://" + ShellTestHarness::host() + "/E2E/index.html");
  EXPECT_EQ(harness_.eval("document.title"), "E2E start");

  auto requests = requestsFor("/E2E/index.html");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Host"), ShellTestHarness::host());
  auto agent = requests[0].header("User-Agent");
  ASSERT_TRUE(agent.has_value());
  EXPECT_NE(agent->find("AppleWebKit"), std::string::npos);
  auto device = requests[0].header("tidewell-device-uuid");
  ASSERT_TRUE(device.has_value());
  EXPECT_FALSE(device->empty());
}

TEST_F(ShellHostingTest, FetchesGetTheirContentTypeAndOriginHeadersTurnToHttps) {
  harness_.launch(harness_.configuration());
  Json answer = harness_.evalAsync(
      "fetch('sub/data.json').then(function (r) { return r.json().then(function (body) {"
      " return {status: r.status, type: r.headers.get('content-type'), body: body}; }); })");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["status"], 200);
  EXPECT_EQ(answer["ok"]["type"].get<std::string>().rfind("application/json", 0), 0u) << answer.dump();
  EXPECT_EQ(answer["ok"]["body"], (Json{{"ok", true}}));

  // A request to another host carries the page's origin, which reaches the server as the HTTPS
  // origin it knows. (The fixture server sends no CORS headers, so the page itself is refused.)
  ShellTestHarness::server().requests().clear();
  harness_.evalAsync("fetch('tidewell://" + ShellTestHarness::otherHost() + "/E2E/sub/data.json')");
  auto requests = requestsFor("/E2E/sub/data.json");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Origin"), "https://" + ShellTestHarness::host());
}

TEST_F(ShellHostingTest, OnlyGetIsServedOtherMethodsGet404WithoutReachingTheServer) {
  harness_.launch(harness_.configuration());
  ShellTestHarness::server().requests().clear();
  for (const char* method : {"POST", "PUT", "HEAD", "DELETE"}) {
    Json answer = harness_.evalAsync(std::string("fetch('data.txt', {method: '") + method + "'" +
                                     (std::string(method) == "HEAD" ? "" : ", body: 'payload'") +
                                     "}).then(function (r) { return r.text().then(function (t) {"
                                     " return {status: r.status, body: t}; }); })");
    ASSERT_TRUE(answer.contains("ok")) << method << " " << answer.dump();
    EXPECT_EQ(answer["ok"]["status"], 404) << method;
    EXPECT_EQ(answer["ok"]["body"], "") << method;
  }
  EXPECT_TRUE(requestsFor("/E2E/data.txt").empty());

  // A GET of the same file still goes through.
  Json get = harness_.evalAsync("fetch('data.txt').then(function (r) { return r.text(); })");
  EXPECT_EQ(get["ok"], "plain text from the start host\n");
  EXPECT_EQ(requestsFor("/E2E/data.txt").size(), 1u);
}

TEST_F(ShellHostingTest, AnAnswerReachesThePageAsItArrives) {
  harness_.launch(harness_.configuration());
  // The server holds the rest of the body back until the page has read the first part.
  ShellTestHarness::server().faults().set("/E2E/data.txt", DevFault::paused(5));
  Json first = harness_.evalAsync(
      "fetch('data.txt').then(function (r) { window.reader = r.body.getReader(); return "
      "window.reader.read(); })"
      ".then(function (part) { return new TextDecoder().decode(part.value); })");
  ShellTestHarness::server().releaseDelayed();
  ShellTestHarness::server().faults().remove("/E2E/data.txt");
  EXPECT_EQ(first, (Json{{"ok", "plain"}}));
  Json rest = harness_.evalAsync(
      "(function readAll(text) { return window.reader.read().then(function (part) {"
      " return part.done ? text : readAll(text + new TextDecoder().decode(part.value)); }); })('')");
  EXPECT_EQ(rest, (Json{{"ok", " text from the start host\n"}}));
}

// This process's resident memory: the shell runs in it.
size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

TEST_F(ShellHostingTest, AHugeAnswerThePageNeverReadsLeavesTheShellsMemoryAlone) {
  harness_.launch(harness_.configuration());
  DevServer& server = ShellTestHarness::server();
  server.faults().set("/E2E/huge.bin", DevFault::generated(uint64_t{4} << 30));
  const uint64_t sentBefore = server.generatedBytesSent();
  const size_t before = residentBytes();
  // The page asks for 4 GiB from the network and keeps the answer without reading its body.
  EXPECT_EQ(harness_.evalAsync("fetch('huge.bin').then(function (r) { window.held = r; return r.status; })"),
            (Json{{"ok", 200}}));
  // Well past what the shell may hold: had it held on to what arrived, it would show.
  const uint64_t enough = uint64_t{96} << 20;
  size_t peak = before;
  const bool flowed = harness_.pumpUntil(
      [&] {
        peak = std::max(peak, residentBytes());
        return server.generatedBytesSent() - sentBefore >= enough;
      },
      std::chrono::seconds(120));
  const uint64_t sent = server.generatedBytesSent() - sentBefore;
  harness_.container().engine()->loadURL("tidewell://" + ShellTestHarness::host() + "/E2E/index.html");
  harness_.waitForLoad();
  server.faults().remove("/E2E/huge.bin");
  EXPECT_TRUE(flowed) << "only " << (sent >> 20) << " MiB were sent";
  EXPECT_LT(peak - before, size_t{64} << 20)
      << "the shell grew by " << ((peak - before) >> 20) << " MiB while " << (sent >> 20) << " MiB were sent";
}

TEST_F(ShellHostingTest, AnAnswerThatStopsComingFailsAfterTheIdleTimeOutAndThePageStillLoads) {
  AppConfiguration configuration = harness_.configuration();
  configuration.preferences.set("PageRequestIdleTimeout", "2");
  harness_.launch(configuration);
  // The image's head and first bytes come, then nothing: its load and the page's would never end.
  DevServer& server = ShellTestHarness::server();
  server.faults().set("/E2E/sub/pixels.png", DevFault::paused(45));
  harness_.container().engine()->loadURL("tidewell://" + ShellTestHarness::host() +
                                         "/E2E/stalled-image.html");
  const bool loaded = harness_.waitForLoad();
  server.releaseDelayed();
  server.faults().remove("/E2E/sub/pixels.png");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(harness_.eval("window.pictureEnded"), "error");
  EXPECT_EQ(server.requests().forPath("/E2E/sub/pixels.png").size(), 1u);
}

struct AgentCase {
  const char* name;
  std::optional<std::string> overrideAgent;
  std::optional<std::string> appendAgent;
  std::optional<std::string> refererSwitch;
};

class ShellAgentAndRefererTest : public ShellHostingTest, public ::testing::WithParamInterface<AgentCase> {};

TEST_P(ShellAgentAndRefererTest, UserAgentAndRefererFollowThePreferences) {
  const AgentCase& c = GetParam();
  AppConfiguration configuration = harness_.configuration();
  if (c.overrideAgent) configuration.preferences.set("OverrideUserAgent", *c.overrideAgent);
  if (c.appendAgent) configuration.preferences.set("AppendUserAgent", *c.appendAgent);
  if (c.refererSwitch) configuration.preferences.set("EnableRefererHeaderCustomScheme", *c.refererSwitch);
  ShellTestHarness::server().requests().clear();
  WebKitContainer& container = harness_.launch(configuration);

  std::string platformDefault = WebKitView::defaultUserAgent();
  std::string expected = c.overrideAgent ? *c.overrideAgent
                         : c.appendAgent ? platformDefault + " " + *c.appendAgent
                                         : platformDefault;
  EXPECT_EQ(harness_.eval("navigator.userAgent"), expected);
  EXPECT_EQ(container.engine()->userAgent(), expected);

  auto requests = requestsFor("/E2E/index.html");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), expected);
  if (c.refererSwitch == "true") {
    EXPECT_EQ(requests[0].header("Referer"), "https://" + ShellTestHarness::host());
  } else {
    EXPECT_NE(requests[0].header("Referer"), "https://" + ShellTestHarness::host());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShellAgentAndRefererTest,
    ::testing::Values(AgentCase{"PlatformDefaultRefererTrue", std::nullopt, std::nullopt, "true"},
                      AgentCase{"AppendedRefererUpperCase", std::nullopt, "TidewellE2E/2.0", "TRUE"},
                      AgentCase{"OverriddenRefererOne", "E2E-Agent/1.0", std::nullopt, "1"},
                      AgentCase{"OverrideWinsOverAppendNoReferer", "E2E-Agent/1.0", "Ignored/1.0",
                                std::nullopt}),
    [](const ::testing::TestParamInfo<AgentCase>& param) { return std::string(param.param.name); });

TEST_F(ShellHostingTest, BridgeCallsAreAnsweredWithTheirStatusAndKeptCallbacks) {
  AppConfiguration configuration = harness_.configuration();
  configuration.preferences.set("AutoHideLaunchScreen", "false");
  WebKitContainer& container = harness_.launch(configuration);

  EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('Echo', 'echo', [1, 'two', {three: 3}])"),
            (Json{{"ok", Json::array({1, "two", Json{{"three", 3}}})}}));
  EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('Echo', 'fail', [])"),
            (Json{{"err", "failed on purpose"}}));
  // Every answer of a kept callback reaches the page, the last one ends it.
  Json streamed = harness_.evalAsync(
      "new Promise(function (resolve) { var seen = [];"
      " tidewell.exec('Echo', 'stream', [], function (v) { seen.push(v); if (v === 'last') resolve(seen); "
      "}); })");
  EXPECT_EQ(streamed, (Json{{"ok", Json::array({1, 2, 3, "last"})}}));

  // Unknown services and actions are answered with an error, never a crash.
  Json unknownService = harness_.evalAsync("tidewell.execPromise('NoSuchService', 'x', [])");
  EXPECT_TRUE(unknownService.contains("err")) << unknownService.dump();
  Json unknownAction = harness_.evalAsync("tidewell.execPromise('Echo', 'noSuchAction', [])");
  EXPECT_TRUE(unknownAction.contains("err")) << unknownAction.dump();

  // Malformed messages are refused; the bridge keeps working.
  harness_.eval(
      "document.dispatchEvent(new CustomEvent('tidewell-bridge-exec', {detail: 'not json'}));"
      "document.dispatchEvent(new CustomEvent('tidewell-bridge-exec', {detail: JSON.stringify({service: "
      "7})}));"
      "document.dispatchEvent(new CustomEvent('tidewell-bridge-exec', {detail: JSON.stringify("
      "{callbackId: 'c', service: 'Echo', action: 'echo', args: 'not an array'})}));"
      "document.dispatchEvent(new CustomEvent('tidewell-bridge-exec', {detail: {callbackId: 'c'}})); 0");
  EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('Echo', 'echo', ['still'])"),
            (Json{{"ok", Json::array({"still"})}}));

  // The page hides the launch view through the container's launch-screen service.
  bool ready = false;
  container.setPageReadyHandler([&] { ready = true; });
  EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('LaunchScreen', 'hide', [])"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(container.launchView()->isHidden());
  EXPECT_TRUE(ready);
}

TEST_F(ShellHostingTest, AMessageNestedTooDeeplyIsAnsweredWithAnErrorAndTheShellGoesOn) {
  harness_.launch(harness_.configuration());
  // 100,000 arrays deep in 200 KB, sent the way any page script can; the answer comes to a
  // listener on its callback identifier.
  Json answer = harness_.evalAsync(
      "new Promise(function (resolve) {"
      "  tidewell.addListener('deep1', function (v) { resolve({ok: v}); }, function (e) { resolve({err: e}); "
      "});"
      "  var depth = 100000;"
      "  var detail = '{\"callbackId\":\"deep1\",\"service\":\"Echo\",\"action\":\"echo\",\"args\":['"
      "    + '['.repeat(depth) + ']'.repeat(depth) + ']}';"
      "  document.dispatchEvent(new CustomEvent('tidewell-bridge-exec', {detail: detail}));"
      "})");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"], (Json{{"err", "a bridge message nested deeper than 64 levels"}}));
  EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('Echo', 'echo', ['after'])"),
            (Json{{"ok", Json::array({"after"})}}));
}

// A page that knows nothing of the shell is not left under the launch image.
TEST_F(ShellHostingTest, TheLaunchViewGoesAtTheStartPagesLoadEvent) {
  WebKitContainer& container = harness_.launch(harness_.configuration());
  EXPECT_EQ(harness_.eval("document.title"), "E2E start");
  EXPECT_TRUE(container.launchView()->isHidden());
}

TEST_F(ShellHostingTest, ThePagesConsoleReachesTheLogBoundedAndNoOtherOriginsDoes) {
  WebKitContainer& container = harness_.launch(harness_.configuration());
  std::vector<ContainerLogMessage> logged;
  container.setLogHandler([&](const ContainerLogMessage& message) {
    if (message.module == "WebConsole") logged.push_back(message);
  });
  harness_.eval(
      "console.log('plain', 42, {a: [1, 2]}); console.warn('careful'); console.error(new TypeError('bad "
      "thing'));"
      "console.assert(1 === 2, 'one is not two'); setTimeout(function () { noSuchFunction(); }, 0);"
      "Promise.reject(new Error('nobody caught me')); 0");
  ASSERT_TRUE(harness_.pumpUntil([&] { return logged.size() >= 6; })) << logged.size();
  using Level = ContainerLogMessage::Level;
  EXPECT_EQ(logged[0].text, "plain 42 {\"a\":[1,2]}");
  EXPECT_EQ(logged[0].level, Level::Info);
  EXPECT_EQ(logged[1].text, "careful");
  EXPECT_EQ(logged[1].level, Level::Warning);
  EXPECT_EQ(logged[2].text.rfind("TypeError: bad thing", 0), 0u) << logged[2].text;
  EXPECT_EQ(logged[2].level, Level::Error);
  EXPECT_EQ(logged[3].text, "Assertion failed: one is not two");
  // Uncaught errors and rejections, which never pass through console methods, come too.
  std::string uncaught;
  for (const auto& message : logged) {
    if (message.level == Level::Error) uncaught += message.text + "\n";
  }
  EXPECT_NE(uncaught.find("Uncaught ReferenceError"), std::string::npos) << uncaught;
  EXPECT_NE(uncaught.find("noSuchFunction"), std::string::npos) << uncaught;
  EXPECT_NE(uncaught.find("Unhandled promise rejection: Error: nobody caught me"), std::string::npos)
      << uncaught;

  // A page that logs without end gets its first messages of each second into the log, and a count
  // of the rest once the second is over.
  harness_.loop().advance(std::chrono::seconds(2));
  logged.clear();
  harness_.eval("for (var i = 0; i < 200; i++) { console.log('flood ' + i); } console.log('flood end'); 0");
  ASSERT_TRUE(harness_.pumpUntil([&] { return logged.size() >= 50; }));
  harness_.eval("0");  // a round trip: anything still on its way has arrived
  EXPECT_EQ(logged.size(), 50u);
  harness_.loop().advance(std::chrono::seconds(1));
  ASSERT_EQ(logged.size(), 51u);
  EXPECT_EQ(logged.back().text, "151 console messages of the page were dropped: more than 50 in a second");

  // A frame of another origin, and a top-level page of another origin, log nothing here.
  logged.clear();
  harness_.eval("var frame = document.createElement('iframe'); frame.src = 'tidewell://" +
                ShellTestHarness::otherHost() + "/E2E/frame.html'; document.body.appendChild(frame); 0");
  ASSERT_TRUE(harness_.pumpUntil([&] { return harness_.eval("window.frameReports.length") == "1"; }));
  harness_.container().engine()->loadURL("tidewell://" + ShellTestHarness::otherHost() + "/E2E/second.html");
  ASSERT_TRUE(harness_.waitForLoad());
  harness_.eval("console.error('from another origin'); 0");
  harness_.loop().advance(std::chrono::seconds(2));
  harness_.eval("0");
  EXPECT_TRUE(logged.empty()) << logged[0].text;
}

TEST_F(ShellHostingTest, AFrameOfAnotherOriginCannotSendCommands) {
  harness_.launch(harness_.configuration());
  harness_.eval("var frame = document.createElement('iframe'); frame.src = 'tidewell://" +
                ShellTestHarness::otherHost() + "/E2E/frame.html'; document.body.appendChild(frame); 0");
  ASSERT_TRUE(harness_.pumpUntil([&] { return harness_.eval("window.frameReports.length") == "1"; }));
  Json report = Json::parse(harness_.eval("window.frameReports[0]").value_or("{}"));
  EXPECT_EQ(report["api"], "undefined");
  EXPECT_EQ(report["handler"], "undefined");
  EXPECT_EQ(report["parent"], "SecurityError");
  EXPECT_EQ(report["parentEvent"], "SecurityError");

  // A round trip after the frame's attempts: had any of them got through, it would be here first.
  EXPECT_EQ(harness_.evalAsync("tidewell.execPromise('Echo', 'echo', [])"), (Json{{"ok", Json::array()}}));
  EXPECT_EQ(EchoPlugin::record().commands, std::vector<std::string>{"echo"});

  // A top-level page of another origin gets no bridge at all.
  harness_.container().engine()->loadURL("tidewell://" + ShellTestHarness::otherHost() + "/E2E/second.html");
  ASSERT_TRUE(harness_.waitForLoad());
  EXPECT_EQ(harness_.eval("typeof window.tidewell"), "undefined");
}

TEST_F(ShellHostingTest, DeepLinksLoadTwoSecondsAfterDeviceReady) {
  WebKitContainer& container = harness_.launch(harness_.configuration());
  std::string second = "tidewell://" + ShellTestHarness::host() + "/E2E/second.html";
  int resetsAtStart = EchoPlugin::record().resets;

  // Before deviceready: kept, not loaded.
  container.openURL("e2eapp://e2e/second.html?from=link#part");
  harness_.loop().advance(std::chrono::seconds(5));
  EXPECT_EQ(harness_.eval("document.title"), "E2E start");

  harness_.eval("tidewell.exec('TWDeepLinks', 'deviceready', []); 0");
  ASSERT_TRUE(harness_.pumpUntil([&] {
    auto* links = container.getCommandInstance("TWDeepLinks");
    auto* deepLinks = dynamic_cast<TWDeepLinks*>(links);
    return deepLinks && deepLinks->deviceReady();
  }));
  harness_.loop().advance(milliseconds(1999));
  EXPECT_EQ(harness_.eval("document.title"), "E2E start");
  harness_.loop().advance(milliseconds(1));
  ASSERT_TRUE(harness_.waitForLoad());
  EXPECT_EQ(harness_.eval("location.href"), second + "?from=link#part");
  EXPECT_EQ(harness_.eval("document.title"), "E2E second");
  // The new page load reset the plug-ins.
  EXPECT_GT(EchoPlugin::record().resets, resetsAtStart);

  // After deviceready: every link loads on its own delay.
  container.openURL("E2EAPP://E2E/index.html");
  harness_.loop().advance(milliseconds(2000));
  ASSERT_TRUE(harness_.waitForLoad());
  EXPECT_EQ(harness_.eval("document.title"), "E2E start");
}

}  // namespace
}  // namespace tw::test
