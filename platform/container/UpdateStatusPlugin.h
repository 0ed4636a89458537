#pragma once

#include "platform/container/BridgePlugin.h"

namespace tw {

// The container's built-in service through which the shell's updater script says that an update
// check has settled: "report" with [state, version, text], state "current" (the page runs the
// server's newest version), "offline" (the server could not be asked) or "failed" (the server's
// version could not be cached). Posted in-process for whoever waits on it (an unattended run that
// quits once updated). Main thread.
class UpdateStatusPlugin : public BridgePlugin {
 public:
  static constexpr const char* kServiceName = "UpdateStatus";
  // Posted for every report; the object is {"state": ..., "version": ..., "text": ...}.
  static constexpr const char* kUpdateSettledNotification = "ContainerUpdateSettledNotification";
  // Longer version or text arguments are cut: a page may push only so much.
  static constexpr size_t kMaxTextLength = 1024;

  bool execute(const BridgeCommand& command) override;
};

}  // namespace tw
