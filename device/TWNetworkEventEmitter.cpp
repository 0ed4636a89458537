/*
 * Observes the notification center's reachability-changed notifications between start and stop.
 * Each one sent by the network-information service's monitor becomes a TWNetworkEvent passed to
 * the delegate. The only registration state is the observer token. The destructor calls stop, so
 * the observer lambda, which captures this, is removed before the emitter goes away.
 */
#include "device/TWNetworkEventEmitter.h"

#include "device/TWNetworkInformationLookup.h"
#include "platform/container/ReachabilityMonitor.h"

namespace tw {

TWNetworkEventEmitter::TWNetworkEventEmitter(BridgeCommandDelegate* commandDelegate,
                                             NotificationCenter& center)
    : commandDelegate_(commandDelegate), center_(center) {}

TWNetworkEventEmitter::~TWNetworkEventEmitter() { stop(); }

void TWNetworkEventEmitter::start() {
  // A token already held means the emitter is registered, so a second start adds no second
  // observer.
  if (observer_) {
    return;
  }
  observer_ =
      center_.addObserver(ReachabilityMonitor::kChangedNotification,
                          [this](const Notification& notification) { reachabilityChanged(notification); });
}

void TWNetworkEventEmitter::stop() {
  if (observer_) {
    center_.removeObserver(*observer_);
    observer_.reset();
  }
}

std::map<std::string, std::string> TWNetworkEventEmitter::networkDataForStatus(const std::string& status) {
  if (status == ReachabilityMonitor::statusName(ReachabilityMonitor::Status::ReachableViaWiFi)) {
    return {{"netWorkStatus", "netWorkOnline"}, {"netWorkType", "WiFi"}};
  }
  if (status == ReachabilityMonitor::statusName(ReachabilityMonitor::Status::ReachableViaWWAN)) {
    return {{"netWorkStatus", "netWorkOnline"}, {"netWorkType", "WWAN"}};
  }
  if (status == ReachabilityMonitor::statusName(ReachabilityMonitor::Status::NotReachable)) {
    return {{"netWorkStatus", "netWorkOffline"}, {"netWorkType", "NotReachable"}};
  }
  return {};
}

void TWNetworkEventEmitter::reachabilityChanged(const Notification& notification) {
  NetworkInformationPlugin* service = networkInformationService(commandDelegate_);
  // The service is looked up on every notification, so one that appears after start still counts;
  // other senders are ignored.
  if (!service || notification.sender != &service->reachabilityMonitor()) {
    return;
  }
  // The status the monitor reported with this change.
  std::string status;
  // A missing, non-object or non-string status leaves status empty, which maps to an event with no
  // keys.
  if (notification.object.is_object() && notification.object.contains("status") &&
      notification.object["status"].is_string()) {
    status = notification.object["status"].get<std::string>();
  }
  const TWNetworkEvent event = TWNetworkEvent::initWithNetworkData(networkDataForStatus(status));
  // The event is built even when the delegate has already been destroyed; then nobody receives it.
  if (const auto delegate = delegate_.lock()) {
    delegate->networkStateDidChange(event);
  }
}

}  // namespace tw
