#pragma once

#include "platform/container/PluginRegistry.h"

namespace tw {

// Offers "TWProtocolManagerPlugin" and "TWInspectorPlugin" to the container.
void registerShellNetPlugins(PluginRegistry& registry);

}  // namespace tw
