#pragma once

#include "platform/container/ContainerLogMessage.h"

namespace tw {

// The container's messages (the page's console, its warnings about the app) in the app's log: the
// shared logger under the message's module, so they reach the console output and the log
// pipeline; before the logger plug-in has made the shared logger, the device log. Main thread.
void logContainerMessage(const ContainerLogMessage& message);

}  // namespace tw
