#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Reachability.h"
#include "platform/container/BridgePlugin.h"
#include "platform/container/ReachabilityMonitor.h"

namespace tw {

// The container's network-information service, registered under the service name "NetworkStatus".
// It reports the connection type text ("none", "wifi", "cellular", "unknown"; "none" until it has
// looked, at initialisation) and owns the reachability monitor: monitoring starts at
// initialisation and on resume and stops on pause, so no change is reported while the app is in
// the background. See ReachabilityMonitor for the change notification it posts.
//
// Page action "getConnectionInfo": answers OK with the type and keeps the callback; every later
// change of type is sent to that callback too.
class NetworkInformationPlugin final : public BridgePlugin {
 public:
  static constexpr const char* kServiceName = "NetworkStatus";

  // The source is Reachability::current() unless given.
  NetworkInformationPlugin();
  explicit NetworkInformationPlugin(std::shared_ptr<Reachability> source);
  ~NetworkInformationPlugin() override;

  void pluginInitialize() override;
  bool execute(const BridgeCommand& command) override;
  void onPause() override;
  void onResume() override;

  // The connection type text; main thread.
  const std::string& connectionType() const { return connectionType_; }
  ReachabilityMonitor& reachabilityMonitor() { return monitor_; }

 private:
  void startMonitoring();
  void stopMonitoring();
  void refresh();

  std::shared_ptr<Reachability> source_;
  ReachabilityMonitor monitor_;
  std::string connectionType_ = "none";
  std::optional<Reachability::Token> listener_;
  std::optional<std::string> pageCallback_;
};

}  // namespace tw
