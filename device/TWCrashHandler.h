#pragma once

#include <chrono>
#include <string>

#include "device/TWCrashHandlerEngine.h"

namespace tw {

// Reports the process's first crash event: an uncaught exception (the terminate handler) or one of
// SIGABRT, SIGILL, SIGSEGV, SIGFPE and SIGBUS (a broken pipe is no crash: SIGPIPE is left alone).
// The crashed thread logs one fatal record
// through the shared logger, waits so that the log pipeline's own threads can store it, puts back
// the handlers that were there before deployment and lets the crash take its normal course.
//
// The handlers' state is process-wide; this object only carries the choice of pause to deploy.
class TWCrashHandler final : public TWCrashHandlerEngine {
 public:
  static constexpr const char* kModule = "TWCrashHandler";
  static constexpr std::chrono::milliseconds kDefaultPause{2000};

  // pause: how long a crashed thread waits for the record to be stored.
  explicit TWCrashHandler(std::chrono::milliseconds pause = kDefaultPause);

  void deploy() override;

  // "A fatal error has occurred. Please contact Tidewell support: " followed by reason.
  static std::string fatalMessage(const std::string& reason);

 private:
  std::chrono::milliseconds pause_;
};

}  // namespace tw
