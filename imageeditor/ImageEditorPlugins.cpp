/*
 * Registers a maker under "EditImagePlugin" that builds a new EditImagePlugin around the same
 * screen factory each time the registry asks.
 */
#include "imageeditor/ImageEditorPlugins.h"

#include "imageeditor/EditImagePlugin.h"
#include "platform/container/PluginRegistry.h"

namespace tw {

void registerImageEditorPlugins(PluginRegistry& registry, ImageEditorScreenFactory& screens) {
  registry.add("EditImagePlugin", [&screens] { return std::make_unique<EditImagePlugin>(screens); });
}

}  // namespace tw
