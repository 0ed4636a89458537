/*
 * Registers the three device plug-ins, each under its own class name as its service name.
 */
#include "device/DevicePlugins.h"

#include "device/TWApplicationInfoPlugin.h"
#include "device/TWBroadcasterPlugin.h"
#include "device/TWCrashHandlerPlugin.h"

namespace tw {

void registerDevicePlugins(PluginRegistry& registry) {
  registry.add<TWApplicationInfoPlugin>("TWApplicationInfoPlugin");
  registry.add<TWBroadcasterPlugin>("TWBroadcasterPlugin");
  registry.add<TWCrashHandlerPlugin>("TWCrashHandlerPlugin");
}

}  // namespace tw
