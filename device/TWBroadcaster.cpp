/*
 * Starts an emitter that reports network events back to this broadcaster, which reposts each one
 * as a notification.
 */
#include "device/TWBroadcaster.h"

namespace tw {

TWBroadcaster::TWBroadcaster(BridgeCommandDelegate* commandDelegate, NotificationCenter& center)
    : commandDelegate_(commandDelegate), center_(center) {}

void TWBroadcaster::initializeBroadcaster() {
  networkEventEmitter_ = std::make_unique<TWNetworkEventEmitter>(commandDelegate_, center_);
  // weak_from_this is empty unless a shared_ptr owns the broadcaster, which would leave the
  // emitter without a delegate.
  networkEventEmitter_->setDelegate(weak_from_this());
  networkEventEmitter_->start();
}

void TWBroadcaster::destroyBroadcaster() {
  if (networkEventEmitter_) {
    networkEventEmitter_->stop();
  }
}

void TWBroadcaster::networkStateDidChange(const TWNetworkEvent& event) {
  center_.post({kNetworkChangedNotification, this, event.getData()});
}

}  // namespace tw
