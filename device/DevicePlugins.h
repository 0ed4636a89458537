#pragma once

#include "platform/container/PluginRegistry.h"

namespace tw {

// Registers "TWApplicationInfoPlugin", "TWBroadcasterPlugin" and "TWCrashHandlerPlugin".
void registerDevicePlugins(PluginRegistry& registry);

}  // namespace tw
