#pragma once

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "device/TWApplicationInfoProtocol.h"
#include "platform/DeviceFacts.h"
#include "platform/Mutex.h"
#include "platform/UserDefaults.h"
#include "platform/container/BridgeCommandDelegate.h"

namespace tw {

// A device-info dictionary: string keys to string values, keys in the order they were set.
using TWDeviceInfoDictionary = nlohmann::ordered_json;

// Facts about the device and the dictionary built from them, attached to error records and sent
// with logs. Getters are safe from any thread; each dictionary is built new for the caller.
class TWDeviceInfo {
 public:
  // The user-defaults key of the app-instance identifier, shared with the container's device
  // plug-in so both report the same identifier.
  static constexpr const char* kAppInstanceIdentifierKey = "ContainerAppInstanceIdentifier";
  // The key carrying the web-view container's version in the dictionary.
  static constexpr const char* kContainerVersionKey = "ContainerVersion";

  // The shared object with context: the first call makes it from the platform's current device
  // and the two references; later calls return it and ignore their arguments.
  static std::shared_ptr<TWDeviceInfo> sharedInstanceWithCommandDelegate(
      BridgeCommandDelegate* commandDelegate, std::weak_ptr<TWApplicationInfoProtocol> applicationInfo);
  // A second shared object without context (no device, delegate or application information).
  static std::shared_ptr<TWDeviceInfo> sharedInstance();

  // commandDelegate and applicationInfo are not owned; device may be null.
  TWDeviceInfo(std::shared_ptr<DeviceFacts> device, BridgeCommandDelegate* commandDelegate,
               std::weak_ptr<TWApplicationInfoProtocol> applicationInfo);

  // The identifier stored under kAppInstanceIdentifierKey; on first use the device's vendor
  // identifier (or a new random UUID without one) is stored and flushed. Never changes after.
  static std::string uniqueAppInstanceIdentifier(const DeviceFacts* device,
                                                 UserDefaults& defaults = UserDefaults::standard());

  TWDeviceInfoDictionary getDeviceInfo() const;
  // getDeviceInfo plus "AppVersionCode" (build number) and "AppVersionName" (version string).
  TWDeviceInfoDictionary getDeviceAndAppInfo() const;

  std::optional<std::string> getDeviceModel() const;
  static std::string getDevicePlatform();
  std::optional<std::string> getDeviceSystemVersion() const;
  std::string getDeviceUUID() const;
  bool isVirtual() const { return false; }
  bool getIsVirtual() const { return false; }
  static std::string getContainerVersion();

  std::optional<std::string> getNativeShellVersion() const;
  std::optional<std::string> getPlatformVersion() const;
  std::optional<std::string> getAppVersionCode() const;
  std::optional<std::string> getAppVersionName() const;

  // The network-information service's connection type ("none", "wifi", ...), absent without it.
  // The service is asked on the main thread; other threads get the type last read there (absent
  // until then).
  std::optional<std::string> getNetworkType() const;
  // "Offline" when the connection type is "none", else "Online".
  std::string getNetworkStatus() const;
  bool isConnected() const;

  const std::shared_ptr<DeviceFacts>& device() const { return device_; }
  BridgeCommandDelegate* commandDelegate() const { return commandDelegate_.load(); }
  // The container behind delegate goes away: it is asked nothing more, and a later container may
  // take its place. Main thread.
  void forgetCommandDelegate(BridgeCommandDelegate* delegate);
  std::shared_ptr<TWApplicationInfoProtocol> applicationInfo() const { return applicationInfo_.lock(); }

 private:
  std::shared_ptr<DeviceFacts> device_;
  std::atomic<BridgeCommandDelegate*> commandDelegate_;
  std::weak_ptr<TWApplicationInfoProtocol> applicationInfo_;
  mutable Mutex networkTypeMutex_;
  mutable std::optional<std::string> lastNetworkType_ TW_GUARDED_BY(networkTypeMutex_);
};

}  // namespace tw
