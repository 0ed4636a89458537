/*
 * Registers factories for the two cache plug-ins. TWCache receives a callback that creates or
 * returns the shared engine with its first-run flag and timeouts; TWPreBundlePlugin only looks the
 * engine up and may receive null when it does not exist yet.
 */
#include "cache/TWCachePlugins.h"

#include "cache/TWCache.h"
#include "cache/TWNativeCacheEngine.h"
#include "cache/TWPreBundlePlugin.h"
#include "platform/container/PluginRegistry.h"

namespace tw {

void registerCachePlugins(PluginRegistry& registry) {
  registry.add("TWCache", [] {
    return std::make_unique<TWCache>(
        [](bool firstRun, double connectTimeout, double readTimeout) -> TWCacheEngineProtocol& {
          return TWNativeCacheEngine::sharedInstanceWithFirstRun(firstRun, connectTimeout, readTimeout);
        });
  });
  registry.add("TWPreBundlePlugin", [] {
    return std::make_unique<TWPreBundlePlugin>(
        []() -> TWCacheEngineProtocol* { return TWNativeCacheEngine::sharedInstanceIfCreated(); });
  });
}

}  // namespace tw
