#pragma once

namespace tw {

class ImageEditorScreenFactory;
class PluginRegistry;

// Registers "EditImagePlugin", whose editors the given factory makes; the factory must outlive
// every plug-in the registry creates.
void registerImageEditorPlugins(PluginRegistry& registry, ImageEditorScreenFactory& screens);

}  // namespace tw
