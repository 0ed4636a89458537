#pragma once

#include <memory>

#include "device/TWApplicationInfo.h"
#include "platform/container/BridgePlugin.h"

namespace tw {

// Gives the web layer the app's four version strings. Service name "TWApplicationInfoPlugin";
// actions "getPlatformVersion", "getNativeShellVersion", "getAppVersion", "getAppVersionNumber",
// each answering OK with the string (or with no payload when it is not set).
class TWApplicationInfoPlugin final : public BridgePlugin {
 public:
  void pluginInitialize() override;
  bool execute(const BridgeCommand& command) override;

 private:
  // The object this plug-in made at its initialisation; later initialisations elsewhere replace
  // the shared one but not this.
  std::shared_ptr<TWApplicationInfo> applicationInfo_;
};

}  // namespace tw
