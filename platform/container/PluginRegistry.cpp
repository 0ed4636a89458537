/*
 * Keeps one factory for each class name and creates plug-ins from it on request.
 */
#include "platform/container/PluginRegistry.h"

namespace tw {

void PluginRegistry::add(const std::string& className, Factory factory) {
  // Adding a name again replaces its earlier factory.
  factories_[className] = std::move(factory);
}

bool PluginRegistry::contains(const std::string& className) const { return factories_.contains(className); }

std::unique_ptr<BridgePlugin> PluginRegistry::create(const std::string& className) const {
  auto it = factories_.find(className);
  // An empty factory counts as unknown instead of being called.
  if (it == factories_.end() || !it->second) {
    return nullptr;
  }
  return it->second();
}

}  // namespace tw
