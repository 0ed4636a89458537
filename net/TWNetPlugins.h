#pragma once

#include "platform/container/PluginRegistry.h"

namespace tw {

// Offers "TWProtocolManagerPlugin" to the container.
void registerNetPlugins(PluginRegistry& registry);

}  // namespace tw
