#pragma once

#include "device/TWNetworkEvent.h"

namespace tw {

// Receives network-state changes. Main thread.
class NetworkEventDelegate {
 public:
  virtual ~NetworkEventDelegate() = default;
  virtual void networkStateDidChange(const TWNetworkEvent& event) = 0;
};

}  // namespace tw
