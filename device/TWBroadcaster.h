#pragma once

#include <memory>

#include "device/NetworkEventDelegate.h"
#include "device/TWBroadcasterProtocol.h"
#include "device/TWNetworkEventEmitter.h"

namespace tw {

// Posts "TWNetworkChangedNotification" on the default notification centre for every network
// event, with the event data as the notification's object. Make it with std::make_shared: the
// emitter refers back to it weakly. Main thread.
class TWBroadcaster final : public TWBroadcasterProtocol,
                            public NetworkEventDelegate,
                            public std::enable_shared_from_this<TWBroadcaster> {
 public:
  static constexpr const char* kNetworkChangedNotification = "TWNetworkChangedNotification";

  // commandDelegate must outlive the broadcaster.
  explicit TWBroadcaster(BridgeCommandDelegate* commandDelegate,
                         NotificationCenter& center = NotificationCenter::defaultCenter());

  void initializeBroadcaster() override;
  void destroyBroadcaster() override;
  void networkStateDidChange(const TWNetworkEvent& event) override;

  TWNetworkEventEmitter* networkEventEmitter() const { return networkEventEmitter_.get(); }

 private:
  BridgeCommandDelegate* commandDelegate_;
  NotificationCenter& center_;
  std::unique_ptr<TWNetworkEventEmitter> networkEventEmitter_;
};

}  // namespace tw
