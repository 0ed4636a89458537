#pragma once

#include <optional>
#include <string>

namespace tw {

// The four version strings of the installed app. Each may be absent. Any thread.
class TWApplicationInfoProtocol {
 public:
  virtual ~TWApplicationInfoProtocol() = default;

  // Version of the server platform that produced the web application.
  virtual std::optional<std::string> getPlatformVersion() const = 0;
  // Version of the native shell template.
  virtual std::optional<std::string> getNativeShellVersion() const = 0;
  // User-visible app version.
  virtual std::optional<std::string> getAppVersion() const = 0;
  // App build number.
  virtual std::optional<std::string> getAppVersionNumber() const = 0;
};

}  // namespace tw
