#include "shell/TWBridgeLoaderPlugins.h"

#include "cache/TWNativeCacheEngine.h"
#include "net/TWProtocolManagerPlugin.h"
#include "platform/ExternalURLOpener.h"
#include "platform/FileLocations.h"
#include "platform/container/PluginRegistry.h"
#include "shell/TWBridgeLoader.h"
#include "shell/TWBridgeLoaderImpl.h"
#include "shell/TWBridgeLoaderURLProtocol.h"

namespace tw {

void registerBridgeLoaderPlugins(PluginRegistry& registry) {
  registry.add("TWBridgeLoader", [] {
    return std::make_unique<TWBridgeLoader>([] {
      auto protocolClass = std::make_shared<TWBridgeLoaderURLProtocolClass>(
          []() -> TWCacheEngineProtocol* { return TWNativeCacheEngine::sharedInstanceIfCreated(); },
          FileLocations::bundleDirectory());
      return std::make_unique<TWBridgeLoaderImpl>(
          std::move(protocolClass),
          [](std::shared_ptr<const URLProtocolClass> registered) {
            TWProtocolManagerPlugin::registerClass(std::move(registered));
          },
          [](const std::string& url) { ExternalURLOpener::current().open(url); });
    });
  });
}

}  // namespace tw
