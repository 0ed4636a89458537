/*
 * Adds the container's ready-made plug-ins to a registry: NetworkInformationPlugin, keyed by its
 * class name.
 */
#include "platform/container/ContainerPlugins.h"

#include "platform/container/NetworkInformationPlugin.h"

namespace tw {

void registerContainerPlugins(PluginRegistry& registry) {
  registry.add<NetworkInformationPlugin>("NetworkInformationPlugin");
}

}  // namespace tw
