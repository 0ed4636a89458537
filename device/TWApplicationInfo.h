#pragma once

#include <memory>
#include <mutex>

#include "device/TWApplicationInfoProtocol.h"
#include "platform/container/ShellPreferences.h"

namespace tw {

// The app's version strings, read once from the shell preferences:
//   platformVersion      "DefaultPlatformVersion"
//   nativeShellVersion   "NativeShellVersion"
//   appVersion           "CFBundleShortVersionString" (the container fills it from the app
//   appVersionNumber     "CFBundleVersion"             configuration's version and build)
// Getters and setters are safe from any thread.
class TWApplicationInfo final : public TWApplicationInfoProtocol {
 public:
  // Makes a new object from settings and makes it the shared one, replacing any earlier one.
  static std::shared_ptr<TWApplicationInfo> initializeWithSettings(const ShellPreferences& settings);
  // The current shared object, or null before the first initializeWithSettings.
  static std::shared_ptr<TWApplicationInfo> sharedInstance();

  explicit TWApplicationInfo(const ShellPreferences& settings);

  std::optional<std::string> getPlatformVersion() const override;
  std::optional<std::string> getNativeShellVersion() const override;
  std::optional<std::string> getAppVersion() const override;
  std::optional<std::string> getAppVersionNumber() const override;

  void setPlatformVersion(std::optional<std::string> value);
  void setNativeShellVersion(std::optional<std::string> value);
  void setAppVersion(std::optional<std::string> value);
  void setAppVersionNumber(std::optional<std::string> value);

 private:
  std::optional<std::string> read(const std::optional<std::string>& field) const;
  void write(std::optional<std::string>& field, std::optional<std::string> value);

  mutable std::mutex mutex_;
  std::optional<std::string> platformVersion_;
  std::optional<std::string> nativeShellVersion_;
  std::optional<std::string> appVersion_;
  std::optional<std::string> appVersionNumber_;
};

}  // namespace tw
