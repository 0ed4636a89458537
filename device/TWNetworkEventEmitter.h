#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "device/NetworkEventDelegate.h"
#include "device/TWEventEmitterProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/container/BridgeCommandDelegate.h"

namespace tw {

// Turns the container's reachability-changed notifications into TWNetworkEvents for its delegate.
// Only notifications sent by the reachability monitor of the container's network-information
// service count; without that service no event is ever made. Main thread.
class TWNetworkEventEmitter final : public TWEventEmitterProtocol {
 public:
  // commandDelegate (which finds the network-information service) must outlive the emitter.
  explicit TWNetworkEventEmitter(BridgeCommandDelegate* commandDelegate,
                                 NotificationCenter& center = NotificationCenter::defaultCenter());
  ~TWNetworkEventEmitter() override;
  TWNetworkEventEmitter(const TWNetworkEventEmitter&) = delete;
  TWNetworkEventEmitter& operator=(const TWNetworkEventEmitter&) = delete;

  // Listening twice registers once; stop() then start() listens again.
  void start() override;
  void stop() override;

  void setDelegate(std::weak_ptr<NetworkEventDelegate> delegate) { delegate_ = std::move(delegate); }
  bool observerReachabilityRegistred() const { return observer_.has_value(); }

  // The event data for a monitor status name: "ReachableViaWiFi", "ReachableViaWWAN",
  // "NotReachable"; any other status gives no keys.
  static std::map<std::string, std::string> networkDataForStatus(const std::string& status);

 private:
  void reachabilityChanged(const Notification& notification);

  BridgeCommandDelegate* commandDelegate_;
  NotificationCenter& center_;
  std::weak_ptr<NetworkEventDelegate> delegate_;
  std::optional<NotificationCenter::Token> observer_;
};

}  // namespace tw
