/*
 * Tests that TWDeviceInfo builds its device and app dictionaries from the test container's facts,
 * its network-information service and the application information. Each fixture test starts a
 * DeviceTestContainer with chosen services and preferences, then changes the connection type
 * through it and reads the dictionaries again. Other threads only see the network type last read
 * on the main thread. The shared-instance tests check that the first command delegate given is
 * kept, that a container passed to forgetCommandDelegate is asked nothing more, and that a later
 * container then takes its place.
 */
#include <gtest/gtest.h>

#include <thread>

#include "device/TWApplicationInfo.h"
#include "device/TWDeviceInfo.h"
#include "tests/device/DeviceTestContainer.h"

namespace tw {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// The dictionary's entries in their order.
Items items(const TWDeviceInfoDictionary& dictionary) {
  Items out;
  // The entries are copied in the order items() yields them, and a vector of pairs compares
  // element by element, so the expectations below check the keys' order as well as their values.
  for (const auto& [key, value] : dictionary.items()) {
    out.emplace_back(key, value.get<std::string>());
  }
  return out;
}

class TWDeviceInfoTest : public ::testing::Test {
 protected:
  // A container with the network-information service (when asked) and application information.
  TWDeviceInfo makeInfo(bool withNetworkService) {
    std::vector<std::string> services = {"TWApplicationInfoPlugin"};
    // NetworkStatus goes in front of the application plug-in in the service list.
    if (withNetworkService) {
      services.insert(services.begin(), "NetworkStatus");
    }
    // These values reappear in the results: 3.1 as NativeShell, 11.4 as getPlatformVersion, 2.0.1
    // as AppVersionName and 201 as AppVersionCode.
    container = &device.start(services, {{"NativeShellVersion", "3.1"}, {"DefaultPlatformVersion", "11.4"}},
                              "2.0.1", "201");
    // The container is the command delegate that TWDeviceInfo asks for the network state.
    return TWDeviceInfo(device.facts, container, TWApplicationInfo::sharedInstance());
  }

  test::DeviceTestContainer device;
  // Null until makeInfo starts the container.
  HeadlessContainer* container = nullptr;
};

TEST_F(TWDeviceInfoTest, DictionariesHoldEveryFactInOrder) {
  const TWDeviceInfo info = makeInfo(true);
  // The expected DeviceUUID is the test device's vendorId fact, read here rather than written as a
  // fixed value.
  const std::string uuid = *device.facts->vendorId;
  const Items deviceItems = {
      {"DeviceModel", "Tidewell Test Machine"},
      {"DeviceUUID", uuid},
      {"OperatingSystem", "Linux 12"},
      {"ContainerVersion", "6.2.0"},
      {"NativeShell", "3.1"},
      {"NetworkType", "wifi"},
      {"NetworkStatus", "Online"},
  };
  EXPECT_EQ(items(info.getDeviceInfo()), deviceItems);

  // The combined dictionary is the seven device entries followed by the two app entries, code
  // before name.
  Items appItems = deviceItems;
  appItems.emplace_back("AppVersionCode", "201");
  appItems.emplace_back("AppVersionName", "2.0.1");
  EXPECT_EQ(items(info.getDeviceAndAppInfo()), appItems);

  EXPECT_EQ(info.getPlatformVersion(), "11.4");
  EXPECT_EQ(info.getDevicePlatform(), "Linux");
  EXPECT_FALSE(info.isVirtual());
  EXPECT_TRUE(info.isConnected());
}

TEST_F(TWDeviceInfoTest, NoNetworkMeansOffline) {
  const TWDeviceInfo info = makeInfo(true);
  // With no connection the type reads "none" and the status reads "Offline", in the dictionary and
  // through the getters alike.
  device.change(ConnectionType::None);
  const auto dictionary = info.getDeviceInfo();
  EXPECT_EQ(dictionary["NetworkType"], "none");
  EXPECT_EQ(dictionary["NetworkStatus"], "Offline");
  EXPECT_EQ(info.getNetworkStatus(), "Offline");
  EXPECT_FALSE(info.isConnected());

  // Cellular counts as connected, the same as Wi-Fi.
  device.change(ConnectionType::Cellular);
  EXPECT_EQ(info.getDeviceInfo()["NetworkType"], "cellular");
  EXPECT_TRUE(info.isConnected());
}

TEST_F(TWDeviceInfoTest, WithoutTheNetworkServiceTheDeviceCountsAsOnline) {
  const TWDeviceInfo info = makeInfo(false);
  device.change(ConnectionType::None);  // no service to report it
  const auto dictionary = info.getDeviceInfo();
  // Without the service the NetworkType key is left out entirely, yet the status still says
  // Online.
  EXPECT_FALSE(dictionary.contains("NetworkType"));
  EXPECT_EQ(dictionary["NetworkStatus"], "Online");
  EXPECT_FALSE(info.getNetworkType().has_value());
  EXPECT_TRUE(info.isConnected());
}

TEST_F(TWDeviceInfoTest, GoneApplicationInfoDropsOnlyItsKeys) {
  device.start({"NetworkStatus"});
  ShellPreferences settings;
  settings.set("NativeShellVersion", "3.1");
  settings.set("CFBundleShortVersionString", "2.0.1");
  settings.set("CFBundleVersion", "201");
  // The test holds the only shared_ptr, so resetting it below leaves TWDeviceInfo with no
  // application information.
  auto applicationInfo = std::make_shared<TWApplicationInfo>(settings);
  const TWDeviceInfo info(device.facts, device.container.get(), applicationInfo);

  Items before = items(info.getDeviceAndAppInfo());
  applicationInfo.reset();
  const Items after = items(info.getDeviceAndAppInfo());

  std::erase_if(before, [](const auto& item) {
    return item.first == "NativeShell" || item.first == "AppVersionCode" || item.first == "AppVersionName";
  });
  // Nine entries before, minus the three that come from the application information, leaves six.
  EXPECT_EQ(before.size(), 6u);
  EXPECT_EQ(after, before);
  EXPECT_FALSE(info.getNativeShellVersion().has_value());
}

TEST_F(TWDeviceInfoTest, OtherThreadsGetTheTypeLastReadOnTheMainThread) {
  const TWDeviceInfo info = makeInfo(true);
  // offMain runs getNetworkType on a fresh thread and joins it before returning the result.
  auto offMain = [&info] {
    std::optional<std::string> type;
    std::thread([&] { type = info.getNetworkType(); }).join();
    return type;
  };
  EXPECT_FALSE(offMain().has_value());  // not read on the main thread yet
  device.change(ConnectionType::Cellular);
  EXPECT_EQ(info.getNetworkType(), "cellular");
  EXPECT_EQ(offMain(), "cellular");
}

TEST(TWDeviceInfoSharedTest, ContextFreeObjectKnowsOnlyTheIdentifier) {
  TempFileLocations locations;
  // Each call returns the same object, and it was made without a container, so there are no model,
  // network-type or app entries.
  const auto info = TWDeviceInfo::sharedInstance();
  EXPECT_EQ(TWDeviceInfo::sharedInstance(), info);
  const Items expected = {
      {"DeviceUUID", info->getDeviceUUID()},
      {"OperatingSystem", "Linux"},
      {"ContainerVersion", "6.2.0"},
      {"NetworkStatus", "Online"},
  };
  EXPECT_EQ(items(info->getDeviceAndAppInfo()), expected);
  // The DeviceUUID is also stored in the user defaults under kAppInstanceIdentifierKey.
  EXPECT_EQ(UserDefaults::standard().stringForKey(TWDeviceInfo::kAppInstanceIdentifierKey),
            info->getDeviceUUID());
}

TEST(TWDeviceInfoSharedTest, TheFirstContextWins) {
  test::DeviceTestContainer device;
  HeadlessContainer& container = device.start({"NetworkStatus", "TWApplicationInfoPlugin"});
  const auto first =
      TWDeviceInfo::sharedInstanceWithCommandDelegate(&container, TWApplicationInfo::sharedInstance());
  EXPECT_EQ(first->commandDelegate(), &container);
  EXPECT_EQ(first->device(), device.facts);
  EXPECT_EQ(first->applicationInfo(), TWApplicationInfo::sharedInstance());

  // A later call, even with a null delegate and no application info, returns the first object
  // unchanged.
  const auto second = TWDeviceInfo::sharedInstanceWithCommandDelegate(nullptr, {});
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->commandDelegate(), &container);
  // The context-free shared instance is a separate object from the one made with a delegate.
  EXPECT_NE(TWDeviceInfo::sharedInstance(), first);
}

// The shared information outlives the app's container: once that one is gone it is asked nothing
// more (log records made while the app shuts down still read the device), and a later container
// takes its place.
TEST(TWDeviceInfoSharedTest, AContainerThatWentAwayIsNeverAskedAgain) {
  std::shared_ptr<TWDeviceInfo> shared;
  {
    test::DeviceTestContainer device;
    HeadlessContainer& container = device.start({"NetworkStatus"});
    shared = TWDeviceInfo::sharedInstanceWithCommandDelegate(&container, {});
    // The shared object is forgotten with nullptr here, which does not match its container.
    TWDeviceInfo::sharedInstanceWithCommandDelegate(nullptr, {})->forgetCommandDelegate(nullptr);
    EXPECT_EQ(shared->commandDelegate(), &container);  // forgetting another changes nothing
    shared->forgetCommandDelegate(&container);
  }
  // Once its container is forgotten the object has no delegate, and the network type is empty
  // rather than read.
  EXPECT_EQ(shared->commandDelegate(), nullptr);
  EXPECT_EQ(shared->getNetworkType(), std::nullopt);

  test::DeviceTestContainer device;
  HeadlessContainer& later = device.start({"NetworkStatus"});
  EXPECT_EQ(TWDeviceInfo::sharedInstanceWithCommandDelegate(&later, {})->commandDelegate(), &later);
}

}  // namespace
}  // namespace tw
