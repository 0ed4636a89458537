#pragma once

#include <memory>

namespace tw {

class BridgeCommandDelegate;
class PluginRegistry;
class TWAppOriginResponder;
class TWLoggerProtocol;

// Registers "TWBridgeLoader": its URL protocol answers from the shared cache engine and the app
// bundle's "www" folder, and the app's misses as the app's responder says; it goes first in the
// protocol manager's list, and "external:" addresses are opened with the desktop's default handler.
void registerBridgeLoaderPlugins(PluginRegistry& registry);

// The responder for the app the container runs, over the shared cache engine. logger, when given,
// hears what of the configuration cannot be used.
std::shared_ptr<const TWAppOriginResponder> makeAppOriginResponder(const BridgeCommandDelegate& container,
                                                                   TWLoggerProtocol* logger);

}  // namespace tw
