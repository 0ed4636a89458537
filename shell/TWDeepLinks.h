#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/TWLoggerProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/container/BridgePlugin.h"

namespace tw {

// Turns URLs of the app's own scheme (app-scheme://A/rest) into pages of the web application
// (S://H/A/rest) and loads them once the web layer has called "deviceready", two seconds after
// they arrive. Takes over from the container's built-in open-URL handling unless
// "DisableTWDeepLinks" is true. Main thread.
class TWDeepLinks : public BridgePlugin {
 public:
  static constexpr const char* kClassName = "TWDeepLinks";
  // The delay before a mapped deep link is loaded.
  static constexpr std::chrono::seconds kLoadDelay{2};

  TWDeepLinks() = default;
  ~TWDeepLinks() override;
  TWDeepLinks(const TWDeepLinks&) = delete;
  TWDeepLinks& operator=(const TWDeepLinks&) = delete;

  void pluginInitialize() override;
  bool execute(const BridgeCommand& command) override;

  // The open-URL notification's observer.
  void applicationLaunchedWithUrl(const std::string& url);
  // Loads url two seconds from now when the web layer is ready, else keeps it for later.
  void processUrl(std::string url);

  bool deviceReady() const { return deviceReady_; }
  const std::optional<std::string>& pendingUrl() const { return url_; }

  // "DisableTWDeepLinks" as a boolean: true when its text starts, after blanks, with Y, y, T, t or
  // a digit from 1 to 9.
  static bool preferenceIsTrue(const std::optional<std::string>& value);

 private:
  void deviceready();

  bool deviceReady_ = false;
  std::optional<std::string> url_;
  TWLoggerProtocol* logger_ = nullptr;
  NotificationCenter::Token token_ = 0;
  std::vector<std::unique_ptr<Timer>> pendingLoads_;
};

}  // namespace tw
