/*
 * Holds the app's four version strings behind one mutex per object and keeps a process-wide shared
 * object, swapped under a mutex of its own, so getters, setters and sharedInstance may be called
 * from any thread.
 */
#include "device/TWApplicationInfo.h"

#include "platform/container/AppConfiguration.h"

namespace tw {

namespace {

// Guards gShared only; each object's fields are guarded by its own mutex_.
std::mutex gSharedMutex;
std::shared_ptr<TWApplicationInfo> gShared;

}  // namespace

std::shared_ptr<TWApplicationInfo> TWApplicationInfo::initializeWithSettings(
    const ShellPreferences& settings) {
  auto info = std::make_shared<TWApplicationInfo>(settings);
  std::lock_guard lock(gSharedMutex);
  // The object is built from the preferences before the lock is taken; holders of the previous
  // shared object keep it alive through their own shared_ptr.
  gShared = info;
  return info;
}

std::shared_ptr<TWApplicationInfo> TWApplicationInfo::sharedInstance() {
  std::lock_guard lock(gSharedMutex);
  return gShared;
}

TWApplicationInfo::TWApplicationInfo(const ShellPreferences& settings)
    : platformVersion_(settings.get("defaultplatformversion")),
      nativeShellVersion_(settings.get("nativeshellversion")),
      appVersion_(settings.get(AppConfiguration::kAppVersionPreference)),
      appVersionNumber_(settings.get(AppConfiguration::kAppBuildPreference)) {}

// Returns a copy made under the lock, so a caller never reads a string while a setter is replacing
// it.
std::optional<std::string> TWApplicationInfo::read(const std::optional<std::string>& field) const {
  std::lock_guard lock(mutex_);
  return field;
}

// value arrives already copied or moved by the caller, so the lock covers only the move into the
// field.
void TWApplicationInfo::write(std::optional<std::string>& field, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  field = std::move(value);
}

std::optional<std::string> TWApplicationInfo::getPlatformVersion() const { return read(platformVersion_); }
std::optional<std::string> TWApplicationInfo::getNativeShellVersion() const {
  return read(nativeShellVersion_);
}
std::optional<std::string> TWApplicationInfo::getAppVersion() const { return read(appVersion_); }
std::optional<std::string> TWApplicationInfo::getAppVersionNumber() const { return read(appVersionNumber_); }

void TWApplicationInfo::setPlatformVersion(std::optional<std::string> value) {
  write(platformVersion_, std::move(value));
}
void TWApplicationInfo::setNativeShellVersion(std::optional<std::string> value) {
  write(nativeShellVersion_, std::move(value));
}
void TWApplicationInfo::setAppVersion(std::optional<std::string> value) {
  write(appVersion_, std::move(value));
}
void TWApplicationInfo::setAppVersionNumber(std::optional<std::string> value) {
  write(appVersionNumber_, std::move(value));
}

}  // namespace tw
