/*
 * Deploys the crash handler at plug-in start, logging before and after when a shared logger
 * exists.
 */
#include "device/TWCrashHandlerPlugin.h"

#include "device/TWCrashHandler.h"
#include "logging/TWLogger.h"

namespace tw {

void TWCrashHandlerPlugin::pluginInitialize() {
  logger_ = TWLogger::sharedInstance();
  if (logger_) {
    logger_->logVerbose("Crash handler initialisation started", TWCrashHandler::kModule);
  }
  // A temporary object suffices, because the handlers' state is process-wide.
  TWCrashHandler().deploy();
  if (logger_) {
    logger_->logVerbose("Crash handler initialisation finished", TWCrashHandler::kModule);
  }
}

}  // namespace tw
