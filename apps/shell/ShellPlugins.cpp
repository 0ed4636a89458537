#include "apps/shell/ShellPlugins.h"

#include "platform/container/ContainerPlugins.h"
#include "shell/TWShellPlugins.h"

namespace tw {

void registerAllPlugins(PluginRegistry& registry) {
  registerContainerPlugins(registry);
  registerShellPlugins(registry);
}

}  // namespace tw
