/*
 * Checks NetworkInformationPlugin inside a HeadlessContainer. The plugin reads the connection type
 * from the current Reachability, and its ReachabilityMonitor posts kChangedNotification when the
 * status changes. SetUp installs a ManualRunLoop and a ScriptableReachability before building the
 * container, and registers an observer that records each notification together with what the
 * plugin reports at that moment. TearDown destroys the container before removing the observer and
 * the globals. Pausing the host stops the monitor; resuming restarts it and takes the state found
 * then as the baseline. An open getConnectionInfo callback receives each new type.
 */
#include <gtest/gtest.h>

#include "platform/container/ContainerPlugins.h"
#include "platform/container/HeadlessContainer.h"
#include "platform/container/NetworkInformationPlugin.h"
#include "tests/test_util/ManualRunLoop.h"
#include "tests/test_util/ScriptableReachability.h"

namespace tw {
namespace {

// One notification as observed: the monitor that posted it, the status in its payload, and the
// plugin's monitor status and type read during delivery.
struct Seen {
  const void* sender;
  std::string status;
  std::string monitorStatus;
  std::string serviceType;  // what the service reports while observers are called
};

class NetworkInformationPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::setMain(loop);
    Reachability::setCurrent(reachability);
    token = NotificationCenter::defaultCenter().addObserver(
        ReachabilityMonitor::kChangedNotification, [this](const Notification& n) {
          // The plugin is looked up at delivery, so the record shows whether the plugin had
          // already updated by the time observers ran.
          auto* plugin =
              dynamic_cast<NetworkInformationPlugin*>(container->getCommandInstance("NetworkStatus"));
          seen.push_back({n.sender, n.object.value("status", ""),
                          ReachabilityMonitor::statusName(plugin->reachabilityMonitor().currentStatus()),
                          plugin->connectionType()});
        });
    AppConfiguration config;
    config.id = "test.app";
    config.plugins = {{"NetworkStatus", "NetworkInformationPlugin", true}};
    PluginRegistry registry;
    registerContainerPlugins(registry);
    container = std::make_unique<HeadlessContainer>(config, std::move(registry));
  }
  void TearDown() override {
    container.reset();
    NotificationCenter::defaultCenter().removeObserver(token);
    Reachability::setCurrent(nullptr);
    RunLoop::setMain(nullptr);
  }
  NetworkInformationPlugin& plugin() {
    return dynamic_cast<NetworkInformationPlugin&>(*container->getCommandInstance("NetworkStatus"));
  }
  // Sets the scripted type, then runs the loop until idle so the change and its notifications are
  // delivered before the test checks.
  void change(ConnectionType type) {
    reachability->set(type);
    loop->runUntilIdle();
  }

  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::shared_ptr<ScriptableReachability> reachability = std::make_shared<ScriptableReachability>();
  std::unique_ptr<HeadlessContainer> container;
  NotificationCenter::Token token = 0;
  std::vector<Seen> seen;
};

TEST_F(NetworkInformationPluginTest, TypeIsNoneUntilItLooksThenTheSourceType) {
  // A plugin that has not started has looked at nothing and reports none; the container's plugin
  // reads wifi once started.
  NetworkInformationPlugin standalone(reachability);
  EXPECT_EQ(standalone.connectionType(), "none");
  container->start();
  EXPECT_EQ(plugin().connectionType(), "wifi");
  EXPECT_TRUE(plugin().reachabilityMonitor().isRunning());
  EXPECT_TRUE(seen.empty());  // nothing for the state found at start
}

TEST_F(NetworkInformationPluginTest, ChangesPostTheMonitorNotificationWithItsStatus) {
  container->start();
  const void* monitor = &plugin().reachabilityMonitor();
  // none maps to NotReachable, cellular to ReachableViaWWAN and wifi to ReachableViaWiFi. The
  // repeated cellular and the step from wifi to unknown keep the status, so there are only three
  // notifications, yet the type still becomes unknown.
  change(ConnectionType::None);
  change(ConnectionType::Cellular);
  change(ConnectionType::Cellular);  // reported again, same status: no notification
  change(ConnectionType::Wifi);
  change(ConnectionType::Unknown);  // still reachable via wifi
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].sender, monitor);
  EXPECT_EQ(seen[0].status, "NotReachable");
  EXPECT_EQ(seen[0].monitorStatus, "NotReachable");
  EXPECT_EQ(seen[1].status, "ReachableViaWWAN");
  EXPECT_EQ(seen[1].monitorStatus, "ReachableViaWWAN");
  // By the time observers run, the plugin already reports the new type.
  EXPECT_EQ(seen[0].serviceType, "none");
  EXPECT_EQ(seen[1].serviceType, "cellular");
  EXPECT_EQ(seen[2].status, "ReachableViaWiFi");
  EXPECT_EQ(plugin().connectionType(), "unknown");
}

TEST_F(NetworkInformationPluginTest, NothingIsReportedWhilePausedAndResumeRefreshesTheType) {
  container->start();
  // Opens a callback that is answered with the current type now and with each later one.
  const auto id = container->exec("NetworkStatus", "getConnectionInfo");
  container->host().onPause();
  EXPECT_FALSE(plugin().reachabilityMonitor().isRunning());
  change(ConnectionType::None);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(plugin().connectionType(), "wifi");  // not looked while in the background
  container->host().onResume();
  EXPECT_TRUE(plugin().reachabilityMonitor().isRunning());
  EXPECT_EQ(plugin().connectionType(), "none");
  EXPECT_TRUE(seen.empty());  // the state found at resume is the new baseline
  change(ConnectionType::Cellular);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, "ReachableViaWWAN");
  // The page's callback saw the first answer and each later type, and stays open.
  const auto results = container->results(id);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].payload, "wifi");
  EXPECT_EQ(results[1].payload, "none");
  EXPECT_EQ(results[2].payload, "cellular");
  for (const auto& r : results) {
    EXPECT_EQ(r.status, BridgeResult::Status::Ok);
    EXPECT_TRUE(r.keepCallback);
  }
}

TEST_F(NetworkInformationPluginTest, NotificationsOfOtherMonitorsDoNotChangeThisService) {
  container->start();
  // A second monitor over its own source posts under the same notification name. The observer
  // records it with that monitor as sender, and this plugin's type stays the same.
  ScriptableReachability otherSource;
  ReachabilityMonitor other(otherSource);
  other.start();
  otherSource.set(ConnectionType::None);
  loop->runUntilIdle();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sender, &other);
  EXPECT_EQ(plugin().connectionType(), "wifi");
}

TEST_F(NetworkInformationPluginTest, UnknownActionIsAnError) {
  container->start();
  const auto id = container->exec("NetworkStatus", "getSignalStrength");
  // getSignalStrength is not an action the plugin knows, so the callback is answered with an
  // error.
  EXPECT_EQ(container->lastResult(id)->status, BridgeResult::Status::Error);
}

}  // namespace
}  // namespace tw
