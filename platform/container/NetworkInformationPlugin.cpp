/*
 * Keeps the connection type text in step with the reachability source while monitoring is on, and
 * sends each change to the page callback kept from the latest getConnectionInfo. Monitoring starts
 * at initialisation and resume and stops at pause and destruction; the source listener is added at
 * most once and removed on stop.
 */
#include "platform/container/NetworkInformationPlugin.h"

namespace tw {

NetworkInformationPlugin::NetworkInformationPlugin()
    : NetworkInformationPlugin(Reachability::currentShared()) {}

NetworkInformationPlugin::NetworkInformationPlugin(std::shared_ptr<Reachability> source)
    : source_(std::move(source)), monitor_(*source_) {}

NetworkInformationPlugin::~NetworkInformationPlugin() { stopMonitoring(); }

void NetworkInformationPlugin::pluginInitialize() { startMonitoring(); }

void NetworkInformationPlugin::startMonitoring() {
  // Reads the type at once, so a change made while paused is picked up on resume; refresh sends it
  // only when it differs.
  refresh();
  if (!listener_) {
    // Registered before the monitor's own listener, so observers of the monitor's notification
    // already read the new type here.
    listener_ = source_->addListener([this] { refresh(); });
  }
  monitor_.start();
}

void NetworkInformationPlugin::stopMonitoring() {
  monitor_.stop();
  if (listener_) {
    source_->removeListener(*listener_);
    listener_.reset();
  }
}

bool NetworkInformationPlugin::execute(const BridgeCommand& command) {
  if (command.action != "getConnectionInfo") {
    return false;
  }
  // A later call replaces the callback, so only the newest one hears of changes.
  pageCallback_ = command.callbackId;
  if (commandDelegate()) {
    // keep() leaves the callback open for the change results sent later by refresh.
    commandDelegate()->sendResult(BridgeResult::ok(connectionType_).keep(), command.callbackId);
  }
  return true;
}

void NetworkInformationPlugin::onPause() { stopMonitoring(); }

void NetworkInformationPlugin::onResume() { startMonitoring(); }

void NetworkInformationPlugin::refresh() {
  const std::string type = connectionTypeName(source_->connectionType());
  // An unchanged type sends nothing, so repeated notifications from the source do not resend it.
  if (type == connectionType_) {
    return;
  }
  connectionType_ = type;
  if (pageCallback_ && commandDelegate()) {
    commandDelegate()->sendResult(BridgeResult::ok(connectionType_).keep(), *pageCallback_);
  }
}

}  // namespace tw
