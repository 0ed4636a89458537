#include "shell/TWShellNetPlugins.h"

#include "shell/TWInspectorPlugin.h"
#include "shell/TWProtocolManagerPlugin.h"

namespace tw {

void registerShellNetPlugins(PluginRegistry& registry) {
  registry.add<TWProtocolManagerPlugin>("TWProtocolManagerPlugin");
  registry.add<TWInspectorPlugin>("TWInspectorPlugin");
}

}  // namespace tw
