#pragma once

namespace tw {

// Installs the process's crash reporting: an uncaught exception or a fatal signal leaves one fatal
// record through the shared logger before the crash takes its normal course.
class TWCrashHandlerEngine {
 public:
  virtual ~TWCrashHandlerEngine() = default;

  // Installs the handlers once per process; a later call only logs that it is already deployed.
  // Main thread, before the app's other threads start crashing.
  virtual void deploy() = 0;
};

}  // namespace tw
