#pragma once

#include "platform/container/PluginRegistry.h"

namespace tw {

// Registers "TWApplicationInfoPlugin" and "TWBroadcasterPlugin".
void registerDevicePlugins(PluginRegistry& registry);

}  // namespace tw
