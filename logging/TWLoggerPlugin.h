#pragma once

#include <memory>

#include "platform/container/BridgePlugin.h"
#include "platform/net/URLSessionConfiguration.h"

namespace tw {

class PluginRegistry;
class TWDeviceInfo;
class TWLogger;

// The plug-in through which the page logs, and the one that brings logging up: its
// initialisation creates the device information, builds the pipeline engine from the
// preferences and installs it in the shared logger.
//
// Actions: "logVerbose", "logDebug", "logInfo", "logWarning" (message, module), "logError"
// (message, module, extra, stack), "v2LogTrace" ... "v2LogError" (a record dictionary) and
// "deviceReady". Main thread.
class TWLoggerPlugin final : public BridgePlugin {
 public:
  // The log outputs make their sessions from sessionConfiguration.
  explicit TWLoggerPlugin(URLSessionConfigurationSource sessionConfiguration);
  // The device information stops asking this plug-in's container, which goes away with it.
  ~TWLoggerPlugin() override;
  void pluginInitialize() override;
  bool execute(const BridgeCommand& command) override;
  // The window hidden or shown again: the pipeline's outputs pause sending meanwhile.
  void onPause() override;
  void onResume() override;

  // The device information made at the plug-in's initialisation or, before that, the shared
  // context-free one (kept from then on).
  static std::shared_ptr<TWDeviceInfo> getDeviceInfoInstance();

  TWLogger* logger() const { return logger_; }

 private:
  URLSessionConfigurationSource sessionConfiguration_;
  TWLogger* logger_ = nullptr;
};

// Registers TWLoggerPlugin; its outputs send on sessions made from sessionConfiguration.
void registerLoggingPlugins(PluginRegistry& registry, URLSessionConfigurationSource sessionConfiguration);

}  // namespace tw
