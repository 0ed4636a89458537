/*
 * Wires the bridge loader plug-in into the container. The registered factory makes a
 * TWBridgeLoader whose engine factory runs at plug-in initialisation: it builds the URL protocol
 * class over the shared cache engine, the bundle directory and, only when a container is given,
 * the app's responder. It then wraps that class in a TWBridgeLoaderImpl that registers it with the
 * protocol manager and opens external addresses through the current opener.
 */
#include "shell/TWBridgeLoaderPlugins.h"

#include "cache/TWNativeCacheEngine.h"
#include "logging/TWLogger.h"
#include "net/TWProtocolManagerPlugin.h"
#include "platform/ExternalURLOpener.h"
#include "platform/FileLocations.h"
#include "platform/container/PluginRegistry.h"
#include "shell/TWAppOriginResponder.h"
#include "shell/TWBridgeLoader.h"
#include "shell/TWBridgeLoaderImpl.h"
#include "shell/TWBridgeLoaderURLProtocol.h"

namespace tw {

namespace {

// Null until the native cache engine has been created, so every user of the getter must treat the
// cache as empty then.
TWCacheEngineProtocol* sharedCacheEngine() { return TWNativeCacheEngine::sharedInstanceIfCreated(); }

}  // namespace

std::shared_ptr<const TWAppOriginResponder> makeAppOriginResponder(const BridgeCommandDelegate& container,
                                                                   TWLoggerProtocol* logger) {
  return std::make_shared<const TWAppOriginResponder>(TWAppServing::fromContainer(container, logger),
                                                      &sharedCacheEngine);
}

void registerBridgeLoaderPlugins(PluginRegistry& registry) {
  registry.add("TWBridgeLoader", [] {
    return std::make_unique<TWBridgeLoader>([](BridgeCommandDelegate* container) {
      auto protocolClass = std::make_shared<TWBridgeLoaderURLProtocolClass>(
          &sharedCacheEngine, FileLocations::bundleDirectory(),
          container ? makeAppOriginResponder(*container, TWLogger::sharedInstance()) : nullptr);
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
