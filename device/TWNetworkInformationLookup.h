#pragma once

#include "platform/container/BridgeCommandDelegate.h"
#include "platform/container/NetworkInformationPlugin.h"

namespace tw {

// The container's network-information service (service "NetworkStatus") as the command delegate
// finds it, or null when there is no delegate or no such service. Main thread.
NetworkInformationPlugin* networkInformationService(BridgeCommandDelegate* commandDelegate);

}  // namespace tw
