#pragma once

namespace tw {

class PluginRegistry;

// Registers the cache's plug-ins: "TWCache" (creates the shared engine; list it before the
// pre-bundle) and "TWPreBundlePlugin".
void registerCachePlugins(PluginRegistry& registry);

}  // namespace tw
