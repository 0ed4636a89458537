#pragma once

#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"

namespace tw {

// The container's reachability monitor, owned by the network-information service
// (NetworkInformationPlugin, service "NetworkStatus").
//
// While running it posts kChangedNotification on its NotificationCenter (the default one unless
// given) each time the reachability status changes:
//   name    "TWReachabilityChangedNotification"
//   sender  this monitor (compare with &plugin->reachabilityMonitor(); never dereference it)
//   object  {"status": statusName(currentStatus())}
// Listeners read the new state from currentStatus() or from the object; the service's
// connectionType() is already up to date when they are called. Notifications are posted
// on the main thread (where Reachability delivers changes), synchronously to every observer.
// No notification is posted for the state found at start(), none while stopped, and none when the
// source reports a change that leaves the status as it was.
class ReachabilityMonitor {
 public:
  enum class Status { NotReachable, ReachableViaWiFi, ReachableViaWWAN };

  static constexpr const char* kChangedNotification = "TWReachabilityChangedNotification";

  explicit ReachabilityMonitor(Reachability& source,
                               NotificationCenter& center = NotificationCenter::defaultCenter());
  ~ReachabilityMonitor();
  ReachabilityMonitor(const ReachabilityMonitor&) = delete;
  ReachabilityMonitor& operator=(const ReachabilityMonitor&) = delete;

  // Main thread. start() while running and stop() while stopped do nothing.
  void start();
  void stop();
  bool isRunning() const { return listener_.has_value(); }

  // The status the source reports now. Any thread.
  Status currentStatus() const;
  // "NotReachable", "ReachableViaWiFi", "ReachableViaWWAN".
  static std::string statusName(Status status);
  // The status for a connection type; Unknown counts as reachable over wifi.
  static Status statusFor(ConnectionType type);

 private:
  void sourceChanged();

  Reachability& source_;
  NotificationCenter& center_;
  std::optional<Reachability::Token> listener_;
  Status last_ = Status::NotReachable;
};

}  // namespace tw
