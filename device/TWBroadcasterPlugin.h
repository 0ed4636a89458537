#pragma once

#include <memory>

#include "device/TWBroadcasterProtocol.h"
#include "platform/container/BridgePlugin.h"

namespace tw {

// Broadcasts network-state changes as "TWNetworkChangedNotification" from its initialisation to
// its destruction. Service name "TWBroadcasterPlugin"; no actions.
class TWBroadcasterPlugin final : public BridgePlugin {
 public:
  ~TWBroadcasterPlugin() override;
  void pluginInitialize() override;

 private:
  // Shared only so the emitter can refer back to it weakly.
  std::shared_ptr<TWBroadcasterProtocol> broadcaster_;
};

}  // namespace tw
