/*
 * Registers the protocol manager plug-in under its class name.
 */
#include "net/TWNetPlugins.h"

#include "net/TWProtocolManagerPlugin.h"

namespace tw {

void registerNetPlugins(PluginRegistry& registry) {
  registry.add<TWProtocolManagerPlugin>("TWProtocolManagerPlugin");
}

}  // namespace tw
