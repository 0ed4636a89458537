/*
 * Resolves the network-information service through the command delegate, null without a delegate
 * or when the instance has another type.
 */
#include "device/TWNetworkInformationLookup.h"

namespace tw {

NetworkInformationPlugin* networkInformationService(BridgeCommandDelegate* commandDelegate) {
  if (!commandDelegate) {
    return nullptr;
  }
  return dynamic_cast<NetworkInformationPlugin*>(
      commandDelegate->getCommandInstance(NetworkInformationPlugin::kServiceName));
}

}  // namespace tw
