#include "shell/TWShellPlugins.h"

#include "shell/TWDeepLinks.h"
#include "shell/TWInspectorPlugin.h"
#include "shell/TWWKWebViewEngine.h"

namespace tw {

void registerShellPlugins(PluginRegistry& registry) {
  registry.add<TWWKWebViewEngine>(TWWKWebViewEngine::kClassName);
  registry.add<TWDeepLinks>(TWDeepLinks::kClassName);
  registry.add<TWInspectorPlugin>("TWInspectorPlugin");
}

}  // namespace tw
