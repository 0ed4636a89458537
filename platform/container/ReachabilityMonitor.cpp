/*
 * Maps the source's reachability to a Status and posts a notification only when that status
 * changes. start() registers a listener and records the current status in last_. sourceChanged()
 * compares each new reading with last_, and stop() removes the listener.
 */
#include "platform/container/ReachabilityMonitor.h"

namespace tw {

ReachabilityMonitor::ReachabilityMonitor(Reachability& source, NotificationCenter& center)
    : source_(source), center_(center) {}

ReachabilityMonitor::~ReachabilityMonitor() { stop(); }

void ReachabilityMonitor::start() {
  if (listener_) {
    return;
  }
  // Seeded here, so the state found at start is never posted as a change.
  last_ = currentStatus();
  // A set listener_ is what marks the monitor as running.
  listener_ = source_.addListener([this] { sourceChanged(); });
}

void ReachabilityMonitor::stop() {
  if (!listener_) {
    return;
  }
  source_.removeListener(*listener_);
  listener_.reset();
}

ReachabilityMonitor::Status ReachabilityMonitor::statusFor(ConnectionType type) {
  switch (type) {
    case ConnectionType::None:
      return Status::NotReachable;
    case ConnectionType::Cellular:
      return Status::ReachableViaWWAN;
    case ConnectionType::Wifi:
    case ConnectionType::Unknown:
      // Unknown is treated as reachable over wifi.
      return Status::ReachableViaWiFi;
  }
  // Reached only for a value outside the enumerators.
  return Status::ReachableViaWiFi;
}

ReachabilityMonitor::Status ReachabilityMonitor::currentStatus() const {
  // When the source is not reachable, the status is NotReachable whatever connection type it
  // reports.
  return source_.isReachable() ? statusFor(source_.connectionType()) : Status::NotReachable;
}

std::string ReachabilityMonitor::statusName(Status status) {
  switch (status) {
    case Status::NotReachable:
      return "NotReachable";
    case Status::ReachableViaWiFi:
      return "ReachableViaWiFi";
    case Status::ReachableViaWWAN:
      return "ReachableViaWWAN";
  }
  return "NotReachable";
}

void ReachabilityMonitor::sourceChanged() {
  // A change delivered after stop() is ignored.
  if (!listener_) {
    return;
  }
  const Status status = currentStatus();
  // For example, wifi to another wifi network gives the same status and posts nothing.
  if (status == last_) {
    return;
  }
  last_ = status;
  center_.post({kChangedNotification, this, Json{{"status", statusName(status)}}});
}

}  // namespace tw
