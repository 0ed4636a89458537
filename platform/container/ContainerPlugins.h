#pragma once

#include "platform/container/PluginRegistry.h"

namespace tw {

// Registers the container's ready-made plug-ins: "NetworkInformationPlugin" (service "NetworkStatus").
void registerContainerPlugins(PluginRegistry& registry);

}  // namespace tw
