/*
 * Tests the path a network change takes from the container's reachability monitor to listeners.
 * TWBroadcasterPlugin reposts monitor changes as TWNetworkChangedNotification, and
 * TWNetworkEventEmitter passes them to its delegate as TWNetworkEvent data. NetworkChangeRecorder
 * and CountingDelegate collect what arrives, and the three Json constants are the payloads
 * expected for offline, Wi-Fi and cellular. Changes are driven through
 * DeviceTestContainer::change; one test posts reachability notifications directly to check which
 * sender is accepted.
 */
#include <gtest/gtest.h>

#include "device/TWBroadcaster.h"
#include "device/TWNetworkEvent.h"
#include "device/TWNetworkEventEmitter.h"
#include "platform/container/NetworkInformationPlugin.h"
#include "platform/container/ReachabilityMonitor.h"
#include "tests/device/DeviceTestContainer.h"

namespace tw {
namespace {

// Records every "TWNetworkChangedNotification" while alive.
class NetworkChangeRecorder {
 public:
  NetworkChangeRecorder() {
    // The callback captures this, so the destructor removes the observer before objects goes away;
    // after that, no notification can reach a dead recorder.
    token_ = NotificationCenter::defaultCenter().addObserver(
        TWBroadcaster::kNetworkChangedNotification,
        [this](const Notification& n) { objects.push_back(n.object); });
  }
  ~NetworkChangeRecorder() { NotificationCenter::defaultCenter().removeObserver(token_); }
  std::vector<Json> objects;

 private:
  NotificationCenter::Token token_;
};

// Counts the events an emitter hands its delegate.
class CountingDelegate final : public NetworkEventDelegate {
 public:
  void networkStateDidChange(const TWNetworkEvent& event) override { events.push_back(event.getData()); }
  std::vector<Json> events;
};

// Both the broadcaster's notifications and the emitter's events carry these key and value
// spellings.
const Json kOffline = {{"netWorkStatus", "netWorkOffline"}, {"netWorkType", "NotReachable"}};
const Json kWifi = {{"netWorkStatus", "netWorkOnline"}, {"netWorkType", "WiFi"}};
const Json kCellular = {{"netWorkStatus", "netWorkOnline"}, {"netWorkType", "WWAN"}};

TEST(TWNetworkEventTest, CopiesItsDataAndGivesTheSameDictionaryEveryTime) {
  std::map<std::string, std::string> data = {{"netWorkStatus", "netWorkOnline"}};
  const TWNetworkEvent event = TWNetworkEvent::initWithNetworkData(data);
  // The event keeps its own copy, so changing the map afterwards does not reach it.
  data["netWorkStatus"] = "changed";
  EXPECT_EQ(event.getData(), (Json{{"netWorkStatus", "netWorkOnline"}}));
  // getData hands back the same stored object on every call, not a rebuilt one.
  EXPECT_EQ(&event.getData(), &event.getData());
}

TEST(TWBroadcasterPluginTest, ReachabilityChangesBecomeNetworkChangedNotifications) {
  test::DeviceTestContainer device;
  NetworkChangeRecorder recorder;
  device.start({"NetworkStatus", "TWBroadcasterPlugin"});
  EXPECT_TRUE(recorder.objects.empty());  // nothing for the state found at start-up

  device.change(ConnectionType::None);
  device.change(ConnectionType::Cellular);
  device.change(ConnectionType::Wifi);
  // Each change posts exactly one notification, in the order the changes happened.
  EXPECT_EQ(recorder.objects, (std::vector<Json>{kOffline, kCellular, kWifi}));

  // While the app is in the background the container's monitor is stopped.
  device.container->host().onPause();
  // This change happens while the app is paused, so it is not posted; only the Wi-Fi change after
  // resume is, which makes 3 + 1 = 4.
  device.change(ConnectionType::None);
  device.container->host().onResume();
  device.change(ConnectionType::Wifi);
  EXPECT_EQ(recorder.objects.size(), 4u);
  EXPECT_EQ(recorder.objects.back(), kWifi);

  // Destroying the plug-in ends the broadcasting.
  device.container.reset();
  device.change(ConnectionType::None);
  EXPECT_EQ(recorder.objects.size(), 4u);
}

TEST(TWBroadcasterPluginTest, NothingIsPostedWithoutTheNetworkInformationService) {
  test::DeviceTestContainer device;
  NetworkChangeRecorder recorder;
  device.start({"TWBroadcasterPlugin"});
  // This monitor is not the NetworkStatus service's own, so its changes are not rebroadcast.
  ReachabilityMonitor strayMonitor(*device.reachability);
  strayMonitor.start();
  device.change(ConnectionType::None);
  EXPECT_TRUE(recorder.objects.empty());
}

TEST(TWNetworkEventEmitterTest, StartTwiceListensOnceAndStopEndsListening) {
  test::DeviceTestContainer device;
  HeadlessContainer& container = device.start({"NetworkStatus"});
  auto delegate = std::make_shared<CountingDelegate>();
  TWNetworkEventEmitter emitter(&container);
  emitter.setDelegate(delegate);

  emitter.start();
  // The second start adds no second listener: one change below gives exactly one event.
  emitter.start();
  EXPECT_TRUE(emitter.observerReachabilityRegistred());
  device.change(ConnectionType::None);
  ASSERT_EQ(delegate->events.size(), 1u);
  EXPECT_EQ(delegate->events[0], kOffline);

  emitter.stop();
  EXPECT_FALSE(emitter.observerReachabilityRegistred());
  device.change(ConnectionType::Wifi);
  EXPECT_EQ(delegate->events.size(), 1u);

  emitter.start();
  device.change(ConnectionType::Cellular);
  ASSERT_EQ(delegate->events.size(), 2u);
  EXPECT_EQ(delegate->events[1], kCellular);
}

TEST(TWNetworkEventEmitterTest, OnlyTheContainerMonitorCountsAndUnknownStatusGivesNoKeys) {
  test::DeviceTestContainer device;
  HeadlessContainer& container = device.start({"NetworkStatus"});
  // The emitter only accepts reachability notifications whose sender is this monitor inside the
  // NetworkStatus plug-in.
  const void* monitor =
      &dynamic_cast<NetworkInformationPlugin&>(*container.getCommandInstance("NetworkStatus"))
           .reachabilityMonitor();
  auto delegate = std::make_shared<CountingDelegate>();
  TWNetworkEventEmitter emitter(&container);
  emitter.setDelegate(delegate);
  emitter.start();

  auto& center = NotificationCenter::defaultCenter();
  const int stranger = 0;
  // A foreign sender and a null sender are both ignored, even with a valid status.
  center.post({ReachabilityMonitor::kChangedNotification, &stranger, Json{{"status", "NotReachable"}}});
  center.post({ReachabilityMonitor::kChangedNotification, nullptr, Json{{"status", "NotReachable"}}});
  EXPECT_TRUE(delegate->events.empty());

  // An unknown status and an empty payload are still delivered, but each as an empty object with
  // neither key.
  center.post(
      {ReachabilityMonitor::kChangedNotification, monitor, Json{{"status", "ReachableViaSatellite"}}});
  center.post({ReachabilityMonitor::kChangedNotification, monitor, Json()});
  EXPECT_EQ(delegate->events, (std::vector<Json>{Json::object(), Json::object()}));
}

}  // namespace
}  // namespace tw
