/*
 * Builds a network event by copying a string map into its JSON dictionary.
 */
#include "device/TWNetworkEvent.h"

namespace tw {

TWNetworkEvent TWNetworkEvent::initWithNetworkData(const std::map<std::string, std::string>& data) {
  TWNetworkEvent event;
  for (const auto& [key, value] : data) {
    event.data_[key] = value;
  }
  return event;
}

}  // namespace tw
