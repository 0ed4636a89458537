#pragma once

#include "platform/container/BridgePlugin.h"

namespace tw {

// A plug-in without operations: its initialisation does nothing. It exists so that app
// configurations listing it load.
class TWInspectorPlugin final : public BridgePlugin {
 public:
  void pluginInitialize() override {}
};

}  // namespace tw
