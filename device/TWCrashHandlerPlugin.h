#pragma once

#include "platform/container/BridgePlugin.h"

namespace tw {

class TWLogger;

// Deploys the crash handler when the container initialises its plug-ins; it must come after the
// logger plug-in for crash records to be kept. Service name "TWCrashHandlerPlugin"; no actions.
class TWCrashHandlerPlugin final : public BridgePlugin {
 public:
  void pluginInitialize() override;

  TWLogger* logger() const { return logger_; }

 private:
  TWLogger* logger_ = nullptr;
};

}  // namespace tw
