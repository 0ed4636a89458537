#pragma once

#include <functional>
#include <memory>

#include "platform/container/BridgePlugin.h"
#include "shell/TWBridgeLoaderEngine.h"

namespace tw {

// The plug-in that installs the bridge loader's URL protocol at start-up (before the first request
// of the web view) and cancels "external:" navigations, opening them outside the app.
class TWBridgeLoader final : public BridgePlugin {
 public:
  // Makes the engine at initialisation, for the app of container (null when the plug-in has
  // none); the plug-in owns it.
  using EngineFactory =
      std::function<std::unique_ptr<TWBridgeLoaderEngine>(BridgeCommandDelegate* container)>;

  explicit TWBridgeLoader(EngineFactory engineFactory);
  ~TWBridgeLoader() override;

  void pluginInitialize() override;
  NavigationDecision shouldOverrideLoad(const NavigationRequest& request) override;

  TWBridgeLoaderEngine* bridgeLoader() const { return bridgeLoader_.get(); }

 private:
  EngineFactory engineFactory_;
  std::unique_ptr<TWBridgeLoaderEngine> bridgeLoader_;
};

}  // namespace tw
