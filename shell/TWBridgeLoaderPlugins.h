#pragma once

namespace tw {

class PluginRegistry;

// Registers "TWBridgeLoader": its URL protocol answers from the shared cache engine and the app
// bundle's "www" folder, goes first in the protocol manager's list, and "external:" addresses are
// opened with the desktop's default handler.
void registerBridgeLoaderPlugins(PluginRegistry& registry);

}  // namespace tw
