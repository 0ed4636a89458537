#pragma once

namespace tw {

// Starts and stops broadcasting device events.
class TWBroadcasterProtocol {
 public:
  virtual ~TWBroadcasterProtocol() = default;
  virtual void initializeBroadcaster() = 0;
  virtual void destroyBroadcaster() = 0;
};

}  // namespace tw
