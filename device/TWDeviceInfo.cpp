/*
 * Builds device-info dictionaries from three sources: the platform's device facts, the
 * application-information object held weakly, and the container's network-information service
 * reached through the command delegate. Two shared instances exist, one with that context and one
 * without. The app-instance identifier is kept in user defaults behind a process-wide mutex. The
 * network type is cached so that threads other than the main one can report it.
 */
#include "device/TWDeviceInfo.h"

#include <cstdio>

#include "device/TWNetworkInformationLookup.h"
#include "platform/Crypto.h"
#include "platform/RunLoop.h"

namespace tw {

namespace {

// The web-view container's version reported in the dictionary.
constexpr int kContainerMajor = 6;
constexpr int kContainerMinor = 2;
constexpr int kContainerPatch = 0;

// An absent value leaves the key out rather than storing null, so every value in the dictionary
// stays a string.
void setIfPresent(TWDeviceInfoDictionary& dictionary, const char* key,
                  const std::optional<std::string>& value) {
  if (value) {
    dictionary[key] = *value;
  }
}

}  // namespace

std::shared_ptr<TWDeviceInfo> TWDeviceInfo::sharedInstanceWithCommandDelegate(
    BridgeCommandDelegate* commandDelegate, std::weak_ptr<TWApplicationInfoProtocol> applicationInfo) {
  // This is a function-local static, so it is built once: the device and applicationInfo of later
  // calls never reach it.
  static const auto shared = std::make_shared<TWDeviceInfo>(DeviceFacts::currentShared(), commandDelegate,
                                                            std::move(applicationInfo));
  // The first context wins while its container lives; once that one is gone, the next one's.
  BridgeCommandDelegate* none = nullptr;
  // This only fills an empty slot. While a delegate is set the exchange fails and the slot stays;
  // after forgetCommandDelegate cleared it, this call's delegate is taken.
  shared->commandDelegate_.compare_exchange_strong(none, commandDelegate);
  return shared;
}

void TWDeviceInfo::forgetCommandDelegate(BridgeCommandDelegate* delegate) {
  // This clears only when delegate is still the current one, so a later container that already
  // took the slot is left in place.
  commandDelegate_.compare_exchange_strong(delegate, nullptr);
}

std::shared_ptr<TWDeviceInfo> TWDeviceInfo::sharedInstance() {
  // This is a separate static with no context. Its getDeviceInfo holds only DeviceUUID,
  // OperatingSystem "Linux", ContainerVersion and NetworkStatus "Online".
  static const auto shared =
      std::make_shared<TWDeviceInfo>(nullptr, nullptr, std::weak_ptr<TWApplicationInfoProtocol>());
  return shared;
}

TWDeviceInfo::TWDeviceInfo(std::shared_ptr<DeviceFacts> device, BridgeCommandDelegate* commandDelegate,
                           std::weak_ptr<TWApplicationInfoProtocol> applicationInfo)
    : device_(std::move(device)),
      commandDelegate_(commandDelegate),
      applicationInfo_(std::move(applicationInfo)) {}

std::string TWDeviceInfo::uniqueAppInstanceIdentifier(const DeviceFacts* device, UserDefaults& defaults) {
  // Read and first write under one lock, so concurrent first callers cannot store two different
  // identifiers.
  static Mutex mutex;
  MutexLock lock(mutex);
  // A stored identifier wins, so the vendor identifier is consulted only when nothing is stored
  // yet.
  if (auto stored = defaults.stringForKey(kAppInstanceIdentifierKey)) {
    return *stored;
  }
  std::optional<std::string> identifier;
  if (device) {
    identifier = device->vendorIdentifier();
  }
  if (!identifier) {
    identifier = randomUUID();
  }
  // The identifier is stored before the lock is released, so every later caller gets this same
  // value.
  defaults.setString(kAppInstanceIdentifierKey, *identifier);
  return *identifier;
}

TWDeviceInfoDictionary TWDeviceInfo::getDeviceInfo() const {
  // object() makes an empty result serialise as {}; ordered_json keeps keys in the order they are
  // set below.
  TWDeviceInfoDictionary info = TWDeviceInfoDictionary::object();
  setIfPresent(info, "DeviceModel", getDeviceModel());
  info["DeviceUUID"] = getDeviceUUID();
  const auto systemVersion = getDeviceSystemVersion();
  // Without a device (the context-free object) only the platform name is known.
  info["OperatingSystem"] = systemVersion ? getDevicePlatform() + " " + *systemVersion : getDevicePlatform();
  info[kContainerVersionKey] = getContainerVersion();
  setIfPresent(info, "NativeShell", getNativeShellVersion());
  const auto networkType = getNetworkType();
  setIfPresent(info, "NetworkType", networkType);
  // An absent type compares unequal to "none", so without a delegate or service the status is
  // "Online".
  info["NetworkStatus"] = networkType == "none" ? "Offline" : "Online";
  return info;
}

TWDeviceInfoDictionary TWDeviceInfo::getDeviceAndAppInfo() const {
  TWDeviceInfoDictionary info = getDeviceInfo();
  setIfPresent(info, "AppVersionCode", getAppVersionCode());
  setIfPresent(info, "AppVersionName", getAppVersionName());
  return info;
}

std::optional<std::string> TWDeviceInfo::getDeviceModel() const {
  if (!device_) {
    return std::nullopt;
  }
  return device_->hardwareModel();
}

std::string TWDeviceInfo::getDevicePlatform() { return "Linux"; }

std::optional<std::string> TWDeviceInfo::getDeviceSystemVersion() const {
  if (!device_) {
    return std::nullopt;
  }
  return device_->systemVersion();
}

std::string TWDeviceInfo::getDeviceUUID() const { return uniqueAppInstanceIdentifier(device_.get()); }

std::string TWDeviceInfo::getContainerVersion() {
  // 32 bytes fit three ints and two dots; with 6, 2 and 0 the result is "6.2.0".
  char version[32];
  std::snprintf(version, sizeof version, "%d.%d.%d", kContainerMajor, kContainerMinor, kContainerPatch);
  return version;
}

std::optional<std::string> TWDeviceInfo::getNativeShellVersion() const {
  // lock() gives null once the application-information object is destroyed, and these getters then
  // report absence.
  const auto info = applicationInfo_.lock();
  return info ? info->getNativeShellVersion() : std::nullopt;
}

std::optional<std::string> TWDeviceInfo::getPlatformVersion() const {
  const auto info = applicationInfo_.lock();
  return info ? info->getPlatformVersion() : std::nullopt;
}

std::optional<std::string> TWDeviceInfo::getAppVersionCode() const {
  const auto info = applicationInfo_.lock();
  return info ? info->getAppVersionNumber() : std::nullopt;
}

std::optional<std::string> TWDeviceInfo::getAppVersionName() const {
  const auto info = applicationInfo_.lock();
  return info ? info->getAppVersion() : std::nullopt;
}

std::optional<std::string> TWDeviceInfo::getNetworkType() const {
  BridgeCommandDelegate* delegate = commandDelegate_.load();
  if (!delegate) {
    return std::nullopt;
  }
  // The container answers on the main thread only. Other threads (the log outputs' queues) get
  // the type last read there.
  if (!RunLoop::main().isCurrent()) {
    MutexLock lock(networkTypeMutex_);
    return lastNetworkType_;
  }
  NetworkInformationPlugin* service = networkInformationService(delegate);
  std::optional<std::string> type;
  if (service) {
    type = service->connectionType();
  }
  // An absent type is cached too, so after the service goes missing other threads also get
  // absence.
  MutexLock lock(networkTypeMutex_);
  lastNetworkType_ = type;
  return type;
}

std::string TWDeviceInfo::getNetworkStatus() const {
  // This calls getNetworkType again, so on the main thread the service is asked anew.
  return getNetworkType() == "none" ? "Offline" : "Online";
}

// Any type other than "none", including an absent one, counts as connected.
bool TWDeviceInfo::isConnected() const { return getNetworkStatus() == "Online"; }

}  // namespace tw
