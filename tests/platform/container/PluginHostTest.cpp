/*
 * Tests PluginHost through HeadlessContainer. Plug-ins marked onload are created at start in list
 * order, others on first lookup, and all are destroyed in reverse creation order. Commands are
 * dispatched to plug-ins, and unknown services, unknown actions and exceptions are turned into
 * error results. Results sent from background threads reach the page only when the main RunLoop
 * runs. The tests also cover hooks broadcast to created plug-ins, navigation decisions, lookups
 * during initialisation, settings and results that arrive late. RecordingPlugin writes each hook
 * into the fixture's trace, and a ManualRunLoop installed as main lets each test choose when
 * queued work runs.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/container/HeadlessContainer.h"
#include "platform/container/PluginHost.h"
#include "tests/test_util/ManualRunLoop.h"

namespace tw {
namespace {

using Trace = std::vector<std::string>;

// A plug-in that writes every hook it receives into a shared trace.
class RecordingPlugin : public BridgePlugin {
 public:
  // Holds a reference to the trace, so the trace must outlive the plug-in; the fixture's member
  // does, since containers are destroyed first.
  RecordingPlugin(Trace& trace, std::string tag) : trace_(trace), tag_(std::move(tag)) {}
  // Logging in the destructor makes destruction order visible in the trace.
  ~RecordingPlugin() override { trace_.push_back(tag_ + " destroyed"); }

  void pluginInitialize() override {
    // The references are set before initialisation.
    trace_.push_back(tag_ + " init as " + serviceName() + (commandDelegate() ? " with delegate" : " alone"));
  }
  void onReset() override { trace_.push_back(tag_ + " reset"); }
  void onPause() override { trace_.push_back(tag_ + " pause"); }
  void onResume() override { trace_.push_back(tag_ + " resume"); }
  void handleOpenURL(const std::string& url) override { trace_.push_back(tag_ + " open " + url); }
  // Logs the call, then returns whatever the swappable decision function says.
  NavigationDecision shouldOverrideLoad(const NavigationRequest& request) override {
    trace_.push_back(tag_ + " decide");
    return decision(request);
  }
  // "echo" answers its own arguments. "explode" throws so the host's exception handling can be
  // checked. "stream" replies from a background thread. Any other action returns false.
  bool execute(const BridgeCommand& command) override {
    if (command.action == "echo") {
      commandDelegate()->sendResult(BridgeResult::ok(command.arguments), command.callbackId);
      return true;
    }
    if (command.action == "explode") {
      throw std::runtime_error("disk on fire");
    }
    if (command.action == "stream") {
      // Progress on the fixed channel from a background thread, then the answer.
      commandDelegate()->runInBackground([delegate = commandDelegate()] {
        for (int i = 1; i <= 3; ++i) {
          // keep() leaves the callback open so several results can be sent on the same channel.
          delegate->sendResult(BridgeResult::ok(Json{{"progress", i}}).keep(), "TWCacheStaticChannel");
        }
        delegate->evaluateScript("window.streamDone = true;");
      });
      // The immediate answer is NoResult with the callback kept, which signals that more will
      // follow.
      commandDelegate()->sendResult(BridgeResult::noResult().keep(), command.callbackId);
      return true;
    }
    // Returning false makes the host report an unknown action.
    return false;
  }

  // Default lets the host ask the next plug-in; tests replace this to steer decisions.
  std::function<NavigationDecision(const NavigationRequest&)> decision = [](const NavigationRequest&) {
    return NavigationDecision::Default;
  };

 protected:
  Trace& trace_;
  std::string tag_;
};

class PluginHostTest : public ::testing::Test {
 protected:
  // Installed as the main loop so work queued from other threads waits until the test runs the
  // loop.
  void SetUp() override { RunLoop::setMain(loop); }
  // Cleared so no later test reaches this fixture's loop.
  void TearDown() override { RunLoop::setMain(nullptr); }

  AppConfiguration config(std::vector<PluginEntry> plugins) {
    AppConfiguration c;
    c.id = "test.app";
    // Set in mixed case; SettingsAreTheConfigurationPreferences reads it back in lower case.
    c.preferences.set("DefaultHostname", "apps.example.test");
    c.plugins = std::move(plugins);
    return c;
  }
  // Maps ClassA, ClassB and ClassC to RecordingPlugins tagged A, B and C, all writing into this
  // fixture's trace.
  PluginRegistry registry() {
    PluginRegistry r;
    for (const char* tag : {"A", "B", "C"}) {
      r.add(std::string("Class") + tag,
            [this, tag] { return std::make_unique<RecordingPlugin>(trace, tag); });
    }
    return r;
  }

  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  Trace trace;
};

// SvcB is not onload, so it is made on its first lookup and later than A. That makes the creation
// order C, A, B, and destruction runs in the reverse order: B, A, C.
TEST_F(PluginHostTest, OnloadPluginsStartInListOrderOthersOnFirstUseAndDieInReverse) {
  {
    HeadlessContainer container(
        config({{"SvcC", "ClassC", true}, {"SvcB", "ClassB", false}, {"SvcA", "ClassA", true}}), registry());
    EXPECT_TRUE(trace.empty());  // nothing before start
    container.start();
    container.start();  // once
    EXPECT_EQ(trace, (Trace{"C init as SvcC with delegate", "A init as SvcA with delegate"}));
    BridgePlugin* b = container.getCommandInstance("SvcB");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(container.getCommandInstance("SvcB"), b);  // same instance, initialised once
    EXPECT_EQ(trace.back(), "B init as SvcB with delegate");
    EXPECT_EQ(b->webViewEngine(), &container.engine());
    EXPECT_EQ(container.host().createdServices(), (std::vector<std::string>{"SvcC", "SvcA", "SvcB"}));
    EXPECT_EQ(container.getCommandInstance("Unlisted"), nullptr);
    // Cleared so only the destruction lines remain when the container goes.
    trace.clear();
  }
  EXPECT_EQ(trace, (Trace{"B destroyed", "A destroyed", "C destroyed"}));
}

// Every fault produces exactly one Error result with the callback closed. A listed service whose
// class is not registered is reported like an unknown service.
TEST_F(PluginHostTest, CommandsReachTheirPluginAndFaultsBecomeErrorResults) {
  HeadlessContainer container(config({{"SvcA", "ClassA", true}, {"Ghost", "NoSuchClass", false}}),
                              registry());
  container.start();

  const auto echo = container.exec("SvcA", "echo", Json::array({"x", 1}));
  ASSERT_TRUE(container.lastResult(echo));
  EXPECT_EQ(container.lastResult(echo)->status, BridgeResult::Status::Ok);
  EXPECT_EQ(container.lastResult(echo)->payload, Json::array({"x", 1}));

  struct Case {
    std::string service, action, message;
  };
  const std::vector<Case> faults = {
      {"Nowhere", "echo", "Unknown service: \"Nowhere\""},
      {"Ghost", "echo", "Unknown service: \"Ghost\""},  // listed, but no class registered
      {"SvcA", "fly", "Unknown action \"fly\" of service \"SvcA\""},
      {"SvcA", "explode", "Action \"explode\" of service \"SvcA\" failed: disk on fire"},
  };
  for (const auto& fault : faults) {
    const auto id = container.exec(fault.service, fault.action);
    const auto results = container.results(id);
    ASSERT_EQ(results.size(), 1u) << fault.service << "." << fault.action;
    EXPECT_EQ(results[0].status, BridgeResult::Status::Error);
    EXPECT_EQ(results[0].payload, fault.message);
    EXPECT_FALSE(results[0].keepCallback);
  }
  // Still serving after the faults.
  const auto again = container.exec("SvcA", "echo", Json::array({true}));
  EXPECT_EQ(container.lastResult(again)->status, BridgeResult::Status::Ok);
}

// waitForBackgroundWork only waits for the thread to finish; its results are delivered later, in
// order, by the main loop.
TEST_F(PluginHostTest, BackgroundResultsStreamOnTheStaticChannelThroughTheMainLoop) {
  HeadlessContainer container(config({{"SvcA", "ClassA", true}}), registry());
  container.start();
  const auto id = container.exec("SvcA", "stream");
  EXPECT_EQ(container.lastResult(id)->status, BridgeResult::Status::NoResult);
  EXPECT_TRUE(container.lastResult(id)->keepCallback);
  container.waitForBackgroundWork();
  EXPECT_TRUE(container.results("TWCacheStaticChannel").empty());  // not before the main loop runs
  loop->runUntilIdle();
  const auto channel = container.results("TWCacheStaticChannel");
  ASSERT_EQ(channel.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(channel[static_cast<size_t>(i)].payload, (Json{{"progress", i + 1}}));
    EXPECT_TRUE(channel[static_cast<size_t>(i)].keepCallback);
  }
  // The script asked for on the background thread is recorded as well.
  EXPECT_EQ(container.evaluatedScripts(), (std::vector<std::string>{"window.streamDone = true;"}));
}

// SvcC is not onload and never looked up, so it is never created and receives no hooks. Each hook
// reaches A then B before the next hook starts.
TEST_F(PluginHostTest, HooksReachCreatedPluginsInCreationOrder) {
  HeadlessContainer container(
      config({{"SvcA", "ClassA", true}, {"SvcB", "ClassB", true}, {"SvcC", "ClassC", false}}), registry());
  container.start();
  trace.clear();
  container.host().onReset();
  container.host().handleOpenURL("tidewelldemo://open?x=1");
  container.host().onPause();
  container.host().onResume();
  EXPECT_EQ(trace, (Trace{"A reset", "B reset", "A open tidewelldemo://open?x=1",
                          "B open tidewelldemo://open?x=1", "A pause", "B pause", "A resume", "B resume"}));
}

TEST_F(PluginHostTest, FirstNavigationDecisionOtherThanDefaultWins) {
  HeadlessContainer container(
      config({{"SvcA", "ClassA", true}, {"SvcB", "ClassB", true}, {"SvcC", "ClassC", true}}), registry());
  container.start();
  auto& a = dynamic_cast<RecordingPlugin&>(*container.getCommandInstance("SvcA"));
  auto& b = dynamic_cast<RecordingPlugin&>(*container.getCommandInstance("SvcB"));
  auto& c = dynamic_cast<RecordingPlugin&>(*container.getCommandInstance("SvcC"));
  b.decision = [](const NavigationRequest& r) {
    return r.url.rfind("external:", 0) == 0 ? NavigationDecision::Deny : NavigationDecision::Default;
  };
  c.decision = [](const NavigationRequest&) { return NavigationDecision::Allow; };
  trace.clear();
  EXPECT_EQ(container.host().shouldOverrideLoad({"external:https://x.test", true, true}),
            NavigationDecision::Deny);
  EXPECT_EQ(trace, (Trace{"A decide", "B decide"}));  // C is not asked
  EXPECT_EQ(container.host().shouldOverrideLoad({"tidewell://h/a/", true, false}), NavigationDecision::Allow);
  c.decision = a.decision;
  EXPECT_EQ(container.host().shouldOverrideLoad({"tidewell://h/a/", true, false}),
            NavigationDecision::Default);
}

// A plug-in that needs another during its own initialisation.
class DependentPlugin final : public RecordingPlugin {
 public:
  using RecordingPlugin::RecordingPlugin;
  // Looks up SvcB, which comes later in the onload list, and then itself, while its own
  // initialisation is still running.
  void pluginInitialize() override {
    RecordingPlugin::pluginInitialize();
    found = commandDelegate()->getCommandInstance("SvcB");
    self = commandDelegate()->getCommandInstance(serviceName());
  }
  BridgePlugin* found = nullptr;
  BridgePlugin* self = nullptr;
};

TEST_F(PluginHostTest, PluginMayLookUpOthersAndItselfWhileInitialising) {
  PluginRegistry r = registry();
  r.add("Dependent", [this] { return std::make_unique<DependentPlugin>(trace, "D"); });
  HeadlessContainer container(config({{"SvcD", "Dependent", true}, {"SvcB", "ClassB", true}}), std::move(r));
  container.start();
  auto& d = dynamic_cast<DependentPlugin&>(*container.getCommandInstance("SvcD"));
  EXPECT_EQ(d.found, container.getCommandInstance("SvcB"));
  EXPECT_EQ(d.self, &d);
  // B is initialised only once, so the instance made during D's initialisation is the one kept for
  // SvcB's own onload turn.
  EXPECT_EQ(trace, (Trace{"D init as SvcD with delegate", "B init as SvcB with delegate"}));  // B made once
}

// The lookup is case-insensitive against the configuration's preferences.
TEST_F(PluginHostTest, SettingsAreTheConfigurationPreferences) {
  HeadlessContainer container(config({}), registry());
  EXPECT_EQ(container.settings().get("defaulthostname"), "apps.example.test");
}

// A result sent from another thread is queued on the main loop rather than delivered on that
// thread. The count of 1 shows the delivery ran only after the container was destroyed.
TEST_F(PluginHostTest, ResultsSentAfterTheContainerIsGoneAreDropped) {
  BridgeCommandDelegate* delegate = nullptr;
  {
    HeadlessContainer container(config({{"SvcA", "ClassA", true}}), registry());
    container.start();
    delegate = &container;
    std::thread([delegate] { delegate->sendResult(BridgeResult::ok(1), "late"); }).join();
  }
  EXPECT_EQ(loop->runUntilIdle(), 1u);  // the queued delivery runs and finds nobody
}

}  // namespace
}  // namespace tw
