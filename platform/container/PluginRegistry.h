#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/container/BridgePlugin.h"

namespace tw {

// Maps the class names the configuration file lists to factories. Each subsystem offers one
// registerXxxPlugins(PluginRegistry&) function; the shell calls them all at start-up, so no
// plug-in depends on static-initialisation order.
class PluginRegistry {
 public:
  using Factory = std::function<std::unique_ptr<BridgePlugin>()>;

  void add(const std::string& className, Factory factory);
  bool contains(const std::string& className) const;
  // Null when no factory is known for className.
  std::unique_ptr<BridgePlugin> create(const std::string& className) const;

  template <typename Plugin>
  void add(const std::string& className) {
    add(className, [] { return std::make_unique<Plugin>(); });
  }

 private:
  std::map<std::string, Factory> factories_;
};

}  // namespace tw
