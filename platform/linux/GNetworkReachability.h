#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Reachability.h"
#include "platform/ReachabilityListeners.h"

// GLib's own declarations, so this header does not pull in gio.h.
typedef struct _GNetworkMonitor GNetworkMonitor;
typedef struct _GDBusProxy GDBusProxy;

namespace tw {

// Reachability from GIO's GNetworkMonitor. The link kind comes from NetworkManager's
// PrimaryConnectionType over the system bus when NetworkManager runs; without it a reachable
// network counts as wifi. GLib signals arrive on the context that was thread-default when this
// object was made; listeners are always called on RunLoop::main().
class GNetworkReachability final : public Reachability {
 public:
  GNetworkReachability();
  ~GNetworkReachability() override;
  GNetworkReachability(const GNetworkReachability&) = delete;
  GNetworkReachability& operator=(const GNetworkReachability&) = delete;

  bool isReachable() const override;
  ConnectionType connectionType() const override;
  Token addListener(Listener listener) override;
  void removeListener(Token token) override;

  // NetworkManager's primary connection type text mapped to a link kind, for a reachable network.
  static ConnectionType typeForPrimaryConnection(const std::string& primaryConnectionType);

 private:
  static void onNetworkChanged(GNetworkMonitor* monitor, int available, void* self);
  static void onPropertiesChanged(GDBusProxy* proxy, void* changed, void* invalidated, void* self);
  void changed();
  std::optional<std::string> primaryConnectionType() const;

  GNetworkMonitor* monitor_;
  GDBusProxy* networkManager_ = nullptr;
  std::shared_ptr<ReachabilityListeners> listeners_ = std::make_shared<ReachabilityListeners>();
};

}  // namespace tw
