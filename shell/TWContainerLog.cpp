/*
 * Passes one container message to the shared logger through the method for its level; while no
 * shared logger exists, it goes to the device log with only its module and text, and the level is
 * dropped.
 */
#include "shell/TWContainerLog.h"

#include "logging/TWLogger.h"
#include "platform/DeviceLog.h"

namespace tw {

void logContainerMessage(const ContainerLogMessage& message) {
  TWLogger* logger = TWLogger::sharedInstance();
  if (!logger) {
    deviceLog(message.module, message.text);
    return;
  }
  switch (message.level) {
    case ContainerLogMessage::Level::Debug:
      logger->logDebug(message.text, message.module);
      break;
    case ContainerLogMessage::Level::Info:
      logger->logInfo(message.text, message.module);
      break;
    case ContainerLogMessage::Level::Warning:
      logger->logWarning(message.text, message.module);
      break;
    case ContainerLogMessage::Level::Error:
      logger->logError(message.text, message.module);
      break;
  }
}

}  // namespace tw
