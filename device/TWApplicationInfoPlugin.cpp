/*
 * Answers the web layer's four version actions from the TWApplicationInfo object this plug-in made
 * when it was initialised.
 */
#include "device/TWApplicationInfoPlugin.h"

#include <functional>
#include <map>

#include "platform/DeviceLog.h"

namespace tw {

void TWApplicationInfoPlugin::pluginInitialize() {
  deviceLog("TWApplicationInfoPlugin", "Plugin Itilialize: started");
  applicationInfo_ = TWApplicationInfo::initializeWithSettings(commandDelegate()->settings());
  deviceLog("TWApplicationInfoPlugin", "Plugin Itilialize: finished");
}

bool TWApplicationInfoPlugin::execute(const BridgeCommand& command) {
  using Getter = std::optional<std::string> (TWApplicationInfo::*)() const;
  // Built once, on the first execute; each action name maps to the getter it calls.
  static const std::map<std::string, Getter> kActions = {
      {"getPlatformVersion", &TWApplicationInfo::getPlatformVersion},
      {"getNativeShellVersion", &TWApplicationInfo::getNativeShellVersion},
      {"getAppVersion", &TWApplicationInfo::getAppVersion},
      {"getAppVersionNumber", &TWApplicationInfo::getAppVersionNumber},
  };
  const auto action = kActions.find(command.action);
  if (action == kActions.end()) {
    // An unknown action sends no result.
    return false;
  }
  std::optional<std::string> value;
  // Before pluginInitialize there is no object, so the action answers OK with no payload, just as
  // for a string that is not set.
  if (applicationInfo_) {
    value = std::invoke(action->second, *applicationInfo_);
  }
  commandDelegate()->sendResult(value ? BridgeResult::ok(*value) : BridgeResult::ok(), command.callbackId);
  return true;
}

}  // namespace tw
