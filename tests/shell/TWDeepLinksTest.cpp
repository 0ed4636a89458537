/*
 * Runs TWDeepLinks inside a HeadlessContainer driven by a ManualRunLoop. Time passes only through
 * advance, so the two-second load delay can be stepped to the millisecond. Links arrive as OpenURL
 * notifications, and the tests read which pages the engine loaded, which scripts it evaluated and
 * what was logged. A table of cases checks how a salesapp link becomes a page URL. Further tests
 * cover links that arrive before deviceready, the handover from OpenURLPlugin, the disabling
 * preference and refused links.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "logging/TWLogger.h"
#include "platform/NotificationCenter.h"
#include "platform/container/AppConfiguration.h"
#include "platform/container/HeadlessContainer.h"
#include "platform/container/OpenURLPlugin.h"
#include "shell/TWDeepLinks.h"
#include "shell/TWShellPlugins.h"
#include "tests/test_util/ManualRunLoop.h"
#include "tests/test_util/RecordingLoggerEngine.h"

namespace tw {
namespace {

using std::chrono::milliseconds;

// Builds the configuration JSON. extraPreferences is pasted straight after the
// DefaultApplicationURL entry inside "preferences", so it must be empty or begin with a comma.
// Both plugins load at start, and the link scheme is "salesapp".
std::string configurationText(const std::string& extraPreferences) {
  return R"({"id": "com.example.deeplinks", "urlScheme": "salesapp",
             "startPage": "tidewell://apps.example.test/Sales/index.html",
             "preferences": {"DefaultHostname": "apps.example.test", "DefaultApplicationURL": "Sales")" +
         extraPreferences + R"(},
             "plugins": [{"service": "OpenURL", "class": "OpenURLPlugin", "onload": true},
                         {"service": "TWDeepLinks", "class": "TWDeepLinks", "onload": true}]})";
}

class TWDeepLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manual loop is set before anything starts, so every timer the plugin makes lands on it.
    RunLoop::setMain(loop_);
    TWLogger::initializeWithEngine(logs_);
    TWLogger::sharedInstance()->setLoggerEngine(logs_);
  }

  void TearDown() override {
    // The container is destroyed before the loop is cleared, so its teardown still runs with the
    // manual loop as main.
    container_.reset();
    RunLoop::setMain(nullptr);
  }

  // The default selects the shell's engine, under which pages map to the tidewell scheme.
  void start(const std::string& extraPreferences = R"(, "WebViewEngine": "TWWKWebViewEngine")") {
    PluginRegistry registry;
    registerShellPlugins(registry);
    // OpenURLPlugin is registered by class name next to the shell plugins, so the configuration's
    // OpenURL service can be built.
    registry.add<OpenURLPlugin>("OpenURLPlugin");
    container_ = std::make_unique<HeadlessContainer>(
        AppConfiguration::parse(configurationText(extraPreferences), "tidewell.json"), std::move(registry));
    container_->start();
  }

  void open(const std::string& url) {
    // The URL travels as the notification's payload with no sender, under OpenURLPlugin's
    // notification name.
    NotificationCenter::defaultCenter().post(Notification{OpenURLPlugin::kOpenURLNotification, nullptr, url});
  }

  std::vector<std::string> loaded() const { return container_->engine().loadedURLs(); }

  std::shared_ptr<ManualRunLoop> loop_ = std::make_shared<ManualRunLoop>();
  std::shared_ptr<test::RecordingLoggerEngine> logs_ = std::make_shared<test::RecordingLoggerEngine>();
  std::unique_ptr<HeadlessContainer> container_;
};

struct MappingCase {
  const char* name;
  const char* opened;
  const char* enginePreference;  // the preference text after DefaultApplicationURL
  std::optional<std::string> expected;
};

// Each case's name becomes the test's suffix through the lambda given to INSTANTIATE_TEST_SUITE_P.
class TWDeepLinksMappingTest : public TWDeepLinksTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(TWDeepLinksMappingTest, LoadsTheMappedPageTwoSecondsAfterItArrives) {
  const MappingCase& c = GetParam();
  start(c.enginePreference);
  // deviceready comes first, so the link is scheduled at once instead of waiting as pending.
  container_->exec("TWDeepLinks", "deviceready");
  open(c.opened);

  // After 1999 ms nothing has loaded, and the next 1 ms reaches the 2000 ms delay exactly.
  loop_->advance(milliseconds(1999));
  EXPECT_TRUE(loaded().empty());
  loop_->advance(milliseconds(1));
  if (c.expected) {
    EXPECT_EQ(loaded(), std::vector<std::string>{*c.expected});
  } else {
    EXPECT_TRUE(loaded().empty());
    // A refused link leaves no timer behind, so nothing can load later.
    EXPECT_EQ(loop_->pendingTimerCount(), 0u);
  }
}

constexpr const char* kShellEngine = R"(, "WebViewEngine": "TWWKWebViewEngine")";

INSTANTIATE_TEST_SUITE_P(
    Cases, TWDeepLinksMappingTest,
    ::testing::Values(
        MappingCase{"PathBecomesPageOfTheApp", "salesapp://Sales/orders/42", kShellEngine,
                    "tidewell://apps.example.test/Sales/orders/42"},
        MappingCase{"HostMatchesInAnyCaseAndTheConfiguredCaseIsUsed", "salesapp://SALES/orders", kShellEngine,
                    "tidewell://apps.example.test/Sales/orders"},
        MappingCase{"QueryAndFragmentAreKept", "salesapp://Sales/orders?id=7&x=%20#top", kShellEngine,
                    "tidewell://apps.example.test/Sales/orders?id=7&x=%20#top"},
        MappingCase{"EngineNameMatchesInAnyCase", "salesapp://Sales/a",
                    R"(, "WebViewEngine": "twwkwebviewengine")", "tidewell://apps.example.test/Sales/a"},
        MappingCase{"AnotherEngineGivesHttps", "salesapp://Sales/orders/42",
                    R"(, "WebViewEngine": "ContainerWebViewEngine")",
                    "https://apps.example.test/Sales/orders/42"},
        MappingCase{"NoEngineGivesHttps", "salesapp://Sales/orders/42", "",
                    "https://apps.example.test/Sales/orders/42"},
        MappingCase{"ApplicationWithoutPathLoadsNothing", "salesapp://Sales", kShellEngine, std::nullopt},
        MappingCase{"ApplicationWithSlashOnlyLoadsTheAppRoot", "salesapp://Sales/", kShellEngine,
                    "tidewell://apps.example.test/Sales/"},
        MappingCase{"AnotherApplicationLoadsNothing", "salesapp://Billing/orders", kShellEngine,
                    std::nullopt},
        MappingCase{"NoSchemeLoadsNothing", "Sales/orders/42", kShellEngine, std::nullopt},
        // The path is resolved before it is mapped, and stays under the app path.
        MappingCase{"DotSegmentsInsideTheAppAreResolved", "salesapp://Sales/a/./b/../c?x=1", kShellEngine,
                    "tidewell://apps.example.test/Sales/a/c?x=1"},
        MappingCase{"EmptySegmentsAreDropped", "salesapp://Sales//evil.example//x", kShellEngine,
                    "tidewell://apps.example.test/Sales/evil.example/x"},
        MappingCase{"EncodedDotsInsideTheAppAreResolved", "salesapp://Sales/a/%2E%2e/b", kShellEngine,
                    "tidewell://apps.example.test/Sales/b"},
        MappingCase{"OtherEscapesStay", "salesapp://Sales/my%20orders/%41", kShellEngine,
                    "tidewell://apps.example.test/Sales/my%20orders/%41"},
        MappingCase{"DotsOutOfTheAppLoadNothing", "salesapp://Sales/../Billing/x", kShellEngine,
                    std::nullopt},
        MappingCase{"EncodedDotsOutOfTheAppLoadNothing", "salesapp://Sales/%2e%2e/Billing/x", kShellEngine,
                    std::nullopt},
        MappingCase{"EncodedSlashesOutOfTheAppLoadNothing", "salesapp://Sales/a%2f..%2F..%2fBilling",
                    kShellEngine, std::nullopt},
        MappingCase{"BackslashesOutOfTheAppLoadNothing", "salesapp://Sales/a\\..\\..\\Billing", kShellEngine,
                    std::nullopt},
        MappingCase{"EncodedBackslashesOutOfTheAppLoadNothing", "salesapp://Sales/%5C..%5c..", kShellEngine,
                    std::nullopt}),
    [](const ::testing::TestParamInfo<MappingCase>& param) { return std::string(param.param.name); });

// Two links arrive before deviceready. Nothing loads even after 10 seconds, and the plugin keeps
// only the mapped second link as pendingUrl.
TEST_F(TWDeepLinksTest, LinksBeforeDeviceReadyWaitAndOnlyTheLastOneLoads) {
  start();
  open("salesapp://Sales/first");
  open("salesapp://Sales/second");
  loop_->advance(std::chrono::seconds(10));
  EXPECT_TRUE(loaded().empty());
  auto* links = dynamic_cast<TWDeepLinks*>(container_->getCommandInstance("TWDeepLinks"));
  ASSERT_NE(links, nullptr);
  EXPECT_EQ(links->pendingUrl(), "tidewell://apps.example.test/Sales/second");

  // deviceready takes the pending URL, clearing it, and starts the same two-second delay that a
  // later link gets.
  container_->exec("TWDeepLinks", "deviceready");
  EXPECT_FALSE(links->pendingUrl().has_value());
  loop_->advance(milliseconds(1999));
  EXPECT_TRUE(loaded().empty());
  loop_->advance(milliseconds(1));
  EXPECT_EQ(loaded(), std::vector<std::string>{"tidewell://apps.example.test/Sales/second"});
  // deviceready sends nothing back.
  EXPECT_TRUE(container_->evaluatedScripts().empty());
}

// Trace: a opens at 0 and loads at 2000 ms, and b opens at 500 and loads at 2500 ms. So the check
// at 2000 sees only a, and the check at 2500 sees both.
TEST_F(TWDeepLinksTest, AfterDeviceReadyEveryLinkLoadsOnItsOwnDelay) {
  start();
  container_->exec("TWDeepLinks", "deviceready");
  open("salesapp://Sales/a");
  loop_->advance(milliseconds(500));
  open("salesapp://Sales/b");
  loop_->advance(milliseconds(1500));
  EXPECT_EQ(loaded(), std::vector<std::string>{"tidewell://apps.example.test/Sales/a"});
  loop_->advance(milliseconds(500));
  EXPECT_EQ(loaded(), (std::vector<std::string>{"tidewell://apps.example.test/Sales/a",
                                                "tidewell://apps.example.test/Sales/b"}));
}

TEST_F(TWDeepLinksTest, TakesOverFromTheBuiltInOpenURLHandling) {
  start();
  auto* builtIn = dynamic_cast<OpenURLPlugin*>(container_->getCommandInstance(OpenURLPlugin::kServiceName));
  ASSERT_NE(builtIn, nullptr);
  // With TWDeepLinks loaded, the built-in plugin has stopped observing, so the posted link
  // produces no handleOpenURL script.
  EXPECT_FALSE(builtIn->isObserving());
  open("salesapp://Sales/a");
  EXPECT_TRUE(container_->engine().evaluatedScripts().empty());
}

TEST_F(TWDeepLinksTest, DisabledLeavesLinksToTheContainer) {
  // The value " true" begins with a space, which preferenceIsTrue skips before reading the "t".
  // The container's own handling then passes the link to window.handleOpenURL once, and no page
  // loads.
  start(R"(, "WebViewEngine": "TWWKWebViewEngine", "DisableTWDeepLinks": " true")");
  container_->exec("TWDeepLinks", "deviceready");
  open("salesapp://Sales/a");
  loop_->advance(std::chrono::seconds(5));
  EXPECT_TRUE(loaded().empty());
  auto scripts = container_->engine().evaluatedScripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find(R"(window.handleOpenURL("salesapp://Sales/a"))"), std::string::npos);
}

TEST_F(TWDeepLinksTest, ALinkLeavingTheAppPathIsRefusedWithALogLine) {
  start();
  container_->exec("TWDeepLinks", "deviceready");
  // The refused line shows the link without its "?code=7" query. It is logged under the module
  // "TWDeepLink" at Warning, and exactly once.
  open("salesapp://Sales/%2e%2e/Billing/pay?code=7");
  loop_->advance(std::chrono::seconds(5));
  EXPECT_TRUE(loaded().empty());
  auto calls = logs_->calls();
  auto refused = std::count_if(calls.begin(), calls.end(), [](const test::RecordingLoggerEngine::Call& call) {
    return call.message ==
               "Refused deep link salesapp://Sales/%2e%2e/Billing/pay: its path leads outside the "
               "application path /Sales" &&
           call.module == "TWDeepLink" && call.level == TWLogLevel::Warning;
  });
  EXPECT_EQ(refused, 1);
}

TEST_F(TWDeepLinksTest, UrlWithoutSchemeIsLoggedAtDebugLevel) {
  start();
  // No deviceready and no advance are needed, because this line is written as soon as the link
  // arrives.
  open("no scheme here");
  auto calls = logs_->calls();
  auto found = std::find_if(calls.begin(), calls.end(), [](const test::RecordingLoggerEngine::Call& call) {
    return call.message == "Unable to launch application with URL: no scheme here" &&
           call.module == "TWDeepLink" && call.level == TWLogLevel::Debug;
  });
  EXPECT_NE(found, calls.end());
}

TEST(TWDeepLinksPreference, ReadsTheBooleanFromItsFirstLetter) {
  struct Case {
    std::optional<std::string> text;
    bool expected;
  };
  // Leading spaces are skipped and the first remaining character decides. "t", "Y", "T" and "7"
  // give true, while "0", "f", "n", empty or blank text and an absent value give false.
  for (const Case& c :
       {Case{std::nullopt, false}, Case{"true", true}, Case{"  Yes", true}, Case{"T", true}, Case{"7", true},
        Case{"0", false}, Case{"false", false}, Case{"no", false}, Case{"", false}, Case{"  ", false}}) {
    EXPECT_EQ(TWDeepLinks::preferenceIsTrue(c.text), c.expected) << (c.text ? *c.text : "(absent)");
  }
}

}  // namespace
}  // namespace tw
