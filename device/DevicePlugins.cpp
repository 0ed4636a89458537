#include "device/DevicePlugins.h"

#include "device/TWApplicationInfoPlugin.h"
#include "device/TWBroadcasterPlugin.h"

namespace tw {

void registerDevicePlugins(PluginRegistry& registry) {
  registry.add<TWApplicationInfoPlugin>("TWApplicationInfoPlugin");
  registry.add<TWBroadcasterPlugin>("TWBroadcasterPlugin");
}

}  // namespace tw
