#pragma once

#include "platform/container/BridgePlugin.h"

namespace tw {

// The container's built-in launch-screen service: the page hides the launch view ("hide") when it
// is ready to be seen, or shows it again ("show"). Main thread.
class LaunchScreenPlugin : public BridgePlugin {
 public:
  static constexpr const char* kServiceName = "LaunchScreen";

  bool execute(const BridgeCommand& command) override;
};

}  // namespace tw
