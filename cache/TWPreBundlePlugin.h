#pragma once

#include <functional>
#include <memory>

#include "platform/container/BridgePlugin.h"

namespace tw {

class TWCacheEngineProtocol;
class TWPreBundleProtocol;

// Registers the shipped copy of the web app with the cache engine at start-up, and gives the page
// the shipped manifest ("getManifest"). Must be initialised after TWCache, which creates the engine.
class TWPreBundlePlugin final : public BridgePlugin {
 public:
  // The shared engine, or null when it was not created (TWCache is missing or comes later).
  using EngineGetter = std::function<TWCacheEngineProtocol*()>;

  explicit TWPreBundlePlugin(EngineGetter engineGetter);
  ~TWPreBundlePlugin() override;

  void pluginInitialize() override;
  bool execute(const BridgeCommand& command) override;

  TWPreBundleProtocol* preBundle() const { return preBundle_.get(); }

 private:
  EngineGetter engineGetter_;
  // Shared with background reads of the manifest, which may outlive a reset of the plug-in.
  std::shared_ptr<TWPreBundleProtocol> preBundle_;
};

}  // namespace tw
