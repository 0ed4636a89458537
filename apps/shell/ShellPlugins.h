#pragma once

#include "platform/container/PluginRegistry.h"

namespace tw {

// Registers the plug-ins of every subsystem the shell is built with.
void registerAllPlugins(PluginRegistry& registry);

}  // namespace tw
