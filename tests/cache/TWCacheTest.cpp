/*
 * Tests the TWCache plugin inside a HeadlessContainer. makeContainer builds a configuration with
 * optional extra preferences and registers TWCache with a factory that records the first-run flag
 * and timeouts it is given, then hands back the fixture's engine. Commands run through exec().
 * settle() waits for their background work and drains the manual main loop, so results sent from
 * other threads appear in the container's record. channelUpdates reads every result under the
 * update channel's callback id, and channelEvents keeps only the names of FireEvent updates. Tests
 * cover readiness and pause gating, page resets, preferences reaching the update policy, ending a
 * version's trial, argument checks, first run and timeouts.
 */
#include <gtest/gtest.h>

#include "cache/TWCache.h"
#include "cache/TWPreBundlePlugin.h"
#include "platform/container/AppConfiguration.h"
#include "platform/container/HeadlessContainer.h"
#include "tests/cache/CacheServerFixture.h"
#include "tests/test_util/ManualRunLoop.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw {
namespace {

using test::CacheServerFixture;

// Deliveries from other threads reach the container's record through the main loop.
ManualRunLoop& mainLoop() { return processManualMainLoop(); }

class TWCacheTest : public CacheServerFixture {
 protected:
  struct Creation {
    bool firstRun;
    double connectTimeout;
    double readTimeout;
  };

  std::unique_ptr<HeadlessContainer> makeContainer(const std::string& extraPreferences = "") {
    // Called first so the process-wide loop exists before the container starts and posts to it.
    mainLoop();
    // The preferences object is built by concatenation, so extraPreferences must begin with a
    // comma, as every caller's string does.
    const std::string config = R"({"id": "com.tidewell.test", "preferences": {"DefaultHostname": ")" +
                               hostname + R"(", "DefaultApplicationURL": "A")" + extraPreferences +
                               R"(}, "plugins": [{"service": "TWCache", "onload": true}]})";
    PluginRegistry registry;
    // The factory returns the fixture's engine by reference, so every container in a test drives
    // the same engine.
    registry.add("TWCache", [this] {
      return std::make_unique<TWCache>(
          [this](bool firstRun, double connect, double read) -> TWCacheEngineProtocol& {
            // One record per TWCache created, read by the first-run test.
            creations.push_back({firstRun, connect, read});
            return *engine;
          });
    });
    auto container = std::make_unique<HeadlessContainer>(AppConfiguration::parse(config, "tidewell.json"),
                                                         std::move(registry));
    // start() creates onload plugins, so the factory has run by the time this returns.
    container->start();
    return container;
  }

  // Runs the command's background work and delivers what it sent.
  void settle(HeadlessContainer& container) {
    container.waitForBackgroundWork();
    mainLoop().runUntilIdle();
  }

  static std::vector<Json> channelUpdates(const HeadlessContainer& container) {
    std::vector<Json> updates;
    // Every update must be Ok and keep its callback, or later updates would have no JS callback to
    // reach.
    for (const auto& result : container.results(TWCacheUpdateChannel::kCallbackId)) {
      EXPECT_EQ(result.status, BridgeResult::Status::Ok);
      EXPECT_TRUE(result.keepCallback);
      updates.push_back(result.payload);
    }
    return updates;
  }

  static std::vector<std::string> channelEvents(const HeadlessContainer& container) {
    std::vector<std::string> names;
    for (const auto& update : channelUpdates(container)) {
      // Only FireEvent updates carry an event name. Exceptions and status updates are skipped.
      if (update["Task"] == "FireEvent") names.push_back(update["Content"]["Event"]);
    }
    return names;
  }

  TempFileLocations locations;
  std::vector<Creation> creations;
};

// Updates are held until the page says deviceready and while the app is paused. Both held batches
// arrive in full once the gate opens.
TEST_F(TWCacheTest, UpdatesWaitForDeviceReadyAndForTheForeground) {
  auto container = makeContainer();
  // Rejected at once by the engine: the events are produced before the page is ready.
  container->exec("TWCache", "startCaching",
                  Json::array({hostname, "A", "v1", Json::array(), Json::object()}));
  settle(*container);
  EXPECT_TRUE(channelUpdates(*container).empty());

  container->exec("TWCache", "deviceready", Json::array({hostname, "A"}));
  settle(*container);
  // The rejection from before deviceready was queued, not lost.
  EXPECT_EQ(channelEvents(*container), (std::vector<std::string>{"onerror", "onfinish"}));
  EXPECT_EQ(nativeCache->currentApplication(), TWNativeCache::keyForHostname(hostname, "A"));

  container->host().onPause();
  container->exec("TWCache", "switchToVersion", Json::array({hostname, "A", "v9"}));
  settle(*container);
  // The switch's exception is held while paused, so the count stays at two.
  EXPECT_EQ(channelUpdates(*container).size(), 2u);
  container->host().onResume();
  settle(*container);
  auto updates = channelUpdates(*container);
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(
      updates[2],
      Json::parse(R"({"Task":"Exception","Content":{"Error":"Failed to switch to cache version v9"}})"));
}

// After a reset, updates wait for the next deviceready, even one sent with no arguments.
TEST_F(TWCacheTest, UpdatesRaisedDuringAPageLoadWaitForTheNewPageToSayDeviceready) {
  auto container = makeContainer();
  container->exec("TWCache", "deviceready", Json::array({hostname, "A"}));
  settle(*container);
  // A new page starts loading: the one that listened is gone.
  container->host().onReset();
  container->exec("TWCache", "switchToVersion", Json::array({hostname, "A", "v9"}));
  settle(*container);
  EXPECT_TRUE(channelUpdates(*container).empty());
  container->exec("TWCache", "deviceready", Json::array());
  settle(*container);
  auto updates = channelUpdates(*container);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["Task"], "Exception");
}

// Each row makes a new container and reads the policy it left on the engine.
TEST_F(TWCacheTest, UpdatePreferencesReachTheEngine) {
  struct Case {
    const char* name;
    std::string preferences;
    TWUpdatePolicy expected;
    bool watchesStarts;
  };
  const TWUpdatePolicy byDefault;
  TWUpdatePolicy off;
  off.autoRollback = false;
  off.checkFreeSpace = false;
  // "5" MB becomes five million bytes. "false" and "no" both count as off.
  off.freeSpaceMarginBytes = 5 * 1000 * 1000;
  TWUpdatePolicy signedOnly;
  signedOnly.publicKey = "not a key";
  const Case cases[] = {
      {"defaults", "", byDefault, true},
      {"turned off", R"(, "AutoRollback": "false", "CheckFreeSpace": "no", "FreeSpaceMarginMB": "5")", off,
       false},
      {"a margin that is no number keeps the default", R"(, "FreeSpaceMarginMB": "lots")", byDefault, true},
      {"a key, even a bad one, means signed versions only", R"(, "UpdatePublicKey": "not a key")", signedOnly,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto container = makeContainer(c.preferences);
    const TWUpdatePolicy policy = nativeCache->updatePolicy();
    EXPECT_EQ(policy.autoRollback, c.expected.autoRollback);
    EXPECT_EQ(policy.checkFreeSpace, c.expected.checkFreeSpace);
    EXPECT_EQ(policy.freeSpaceMarginBytes, c.expected.freeSpaceMarginBytes);
    EXPECT_EQ(policy.publicKey, c.expected.publicKey);
    auto* plugin = dynamic_cast<TWCache*>(container->host().getCommandInstance("TWCache"));
    ASSERT_TRUE(plugin);
    // A launch health monitor exists only when auto rollback stays on, so only the "turned off"
    // row lacks one.
    EXPECT_EQ(plugin->launchHealthMonitor() != nullptr, c.watchesStarts);
  }
}

// Caching a version puts it on trial. After a page reset, notifyAppReady ends the trial and keeps
// that version running.
TEST_F(TWCacheTest, APageThatSaysItIsReadyEndsTheTrialOfItsVersion) {
  auto version = publish({{"index.html", "<html><head></head><body>one</body></html>"}});
  cacheVersion(*version);
  ASSERT_EQ(engine->versionOnTrial(), version->versionToken);
  auto container = makeContainer();
  container->host().onReset();  // the version's first page load
  const auto id = container->exec("TWCache", "notifyAppReady");
  settle(*container);
  auto answer = container->lastResult(id);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, BridgeResult::Status::Ok);
  EXPECT_FALSE(engine->versionOnTrial());
  EXPECT_EQ(engine->getRunningVersionToken(), version->versionToken);
}

// All rows share one container, so updates pile up. seen marks where the previous row's updates
// end.
TEST_F(TWCacheTest, StartCachingArguments) {
  auto container = makeContainer();
  container->exec("TWCache", "deviceready", Json::array());
  const std::string typeError =
      "Caching operation was rejected: the arguments must be hostname, application and version (text), a "
      "resource "
      "list (array of text), url mappings (object of text), and optionally url mappings without cache "
      "(object of "
      "text) and options (object)";
  const std::string engineError =
      "Caching operation was rejected: resource list and url mappings dictionary are not valid";
  struct Case {
    const char* name;
    Json arguments;
    std::vector<std::string> errors;  // empty: nothing is sent
  };
  // Type errors come from the plugin's own check. Nulls for the optional arguments pass that check
  // and reach the engine, which rejects the empty list and mappings.
  const Case cases[] = {
      {"four arguments", Json::array({hostname, "A", "v", Json::array({"/A/a.js?h"})}), {}},
      {"list of numbers",
       Json::array({hostname, "A", "v", Json::array({1, 2}), Json::object()}),
       {typeError}},
      {"list is an object", Json::array({hostname, "A", "v", Json::object(), Json::object()}), {typeError}},
      {"version is a number", Json::array({hostname, "A", 2, Json::array(), Json::object()}), {typeError}},
      {"mapping to a number",
       Json::array({hostname, "A", "v", Json::array(), Json{{"/A/", 1}}}),
       {typeError}},
      {"options are text",
       Json::array({hostname, "A", "v", Json::array(), Json::object(), nullptr, "fast"}),
       {typeError}},
      {"nulls count as absent",
       Json::array({hostname, "A", "v", Json::array(), Json::object(), nullptr, nullptr}),
       {engineError}},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    container->exec("TWCache", "startCaching", c.arguments);
    settle(*container);
    auto updates = channelUpdates(*container);
    std::vector<std::string> errors;
    for (size_t i = seen; i < updates.size(); ++i) {
      // value() with a default tolerates updates whose content has no Event field.
      if (updates[i]["Content"].value("Event", "") == "onerror")
        errors.push_back(updates[i]["Content"]["Error"]["Message"]);
    }
    EXPECT_EQ(errors, c.errors);
    seen = updates.size();
  }
}

// The inner scope destroys the first container before the second is made. The first start records
// FirstRun as "false", so the second start is not a first run.
TEST_F(TWCacheTest, FirstRunAndTimeoutsReachTheEngine) {
  {
    auto container = makeContainer(R"(, "DefaultResourceConnectTimeout": "7.5")");
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_TRUE(creations[0].firstRun);
    EXPECT_EQ(creations[0].connectTimeout, 7.5);
    EXPECT_EQ(creations[0].readTimeout, 30.0);
    EXPECT_EQ(UserDefaults::standard().stringForKey("FirstRun"), "false");
  }
  auto again = makeContainer();
  ASSERT_EQ(creations.size(), 2u);
  EXPECT_FALSE(creations[1].firstRun);
  // Without the preference, the connect timeout is 4.0 s. The read timeout was 30.0 s above.
  EXPECT_EQ(creations[1].connectTimeout, 4.0);
}

}  // namespace
}  // namespace tw
