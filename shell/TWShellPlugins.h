#pragma once

#include "platform/container/PluginRegistry.h"

namespace tw {

// Registers the shell's plug-ins and engine under their class names.
void registerShellPlugins(PluginRegistry& registry);

}  // namespace tw
