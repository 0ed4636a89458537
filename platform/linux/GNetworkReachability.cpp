/*
 * Reports whether a network is available from GIO's default network monitor. When NetworkManager
 * answers on the system bus, it also tells cellular from other links by NetworkManager's
 * PrimaryConnectionType property. The constructor connects the signals of both objects with this
 * object as data, and the destructor disconnects by that same data before dropping its references.
 * Both signal callbacks end in changed(), which posts one notification to the main run loop
 * through a weak reference to the shared listener set. connectionType checks availability first
 * and then reads the proxy's cached property, so no bus call is made per query.
 */
#include "platform/linux/GNetworkReachability.h"

#include <gio/gio.h>

#include "platform/RunLoop.h"

namespace tw {

GNetworkReachability::GNetworkReachability()
    : monitor_(G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()))) {
  g_signal_connect(monitor_, "network-changed", G_CALLBACK(onNetworkChanged), this);
  GError* error = nullptr;
  // Never start NetworkManager just to ask it; absent, the link kind falls back to wifi.
  networkManager_ = g_dbus_proxy_new_for_bus_sync(
      G_BUS_TYPE_SYSTEM, static_cast<GDBusProxyFlags>(G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START), nullptr,
      "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager", "org.freedesktop.NetworkManager",
      nullptr, &error);
  // A failed proxy leaves networkManager_ null and the error is dropped; a reachable network then
  // always counts as wifi.
  if (error) {
    g_error_free(error);
  }
  if (networkManager_) {
    g_signal_connect(networkManager_, "g-properties-changed", G_CALLBACK(onPropertiesChanged), this);
  }
}

GNetworkReachability::~GNetworkReachability() {
  g_signal_handlers_disconnect_by_data(monitor_, this);
  g_object_unref(monitor_);
  if (networkManager_) {
    g_signal_handlers_disconnect_by_data(networkManager_, this);
    g_object_unref(networkManager_);
  }
}

bool GNetworkReachability::isReachable() const { return g_network_monitor_get_network_available(monitor_); }

ConnectionType GNetworkReachability::typeForPrimaryConnection(const std::string& primaryConnectionType) {
  if (primaryConnectionType == "gsm" || primaryConnectionType == "cdma") {
    return ConnectionType::Cellular;
  }
  // Wireless, wired and anything else that carries traffic: the service knows no wired kind.
  return ConnectionType::Wifi;
}

std::optional<std::string> GNetworkReachability::primaryConnectionType() const {
  if (!networkManager_) {
    return std::nullopt;
  }
  GVariant* value = g_dbus_proxy_get_cached_property(networkManager_, "PrimaryConnectionType");
  if (!value) {
    return std::nullopt;
  }
  std::optional<std::string> type;
  // A missing or non-string property gives absent; the text is copied into the std::string before
  // the variant is released.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    type = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  return type;
}

ConnectionType GNetworkReachability::connectionType() const {
  if (!isReachable()) {
    return ConnectionType::None;
  }
  const auto primary = primaryConnectionType();
  // For example "gsm" gives Cellular, while an absent type or any other text gives Wifi.
  return primary ? typeForPrimaryConnection(*primary) : ConnectionType::Wifi;
}

Reachability::Token GNetworkReachability::addListener(Listener listener) {
  return listeners_->add(std::move(listener));
}

void GNetworkReachability::removeListener(Token token) { listeners_->remove(token); }

void GNetworkReachability::onNetworkChanged(GNetworkMonitor*, int, void* self) {
  static_cast<GNetworkReachability*>(self)->changed();
}

void GNetworkReachability::onPropertiesChanged(GDBusProxy*, void* changed, void*, void* self) {
  auto* properties = static_cast<GVariant*>(changed);
  // Only property changes that include PrimaryConnectionType notify; the looked-up value is a new
  // reference, released at once.
  if (GVariant* type = g_variant_lookup_value(properties, "PrimaryConnectionType", nullptr)) {
    g_variant_unref(type);
    static_cast<GNetworkReachability*>(self)->changed();
  }
}

void GNetworkReachability::changed() {
  // The listeners, not this object, are captured: a change delivered after this source is gone
  // reaches nobody instead of a dead object.
  RunLoop::main().post([weak = std::weak_ptr<ReachabilityListeners>(listeners_)] {
    if (auto listeners = weak.lock()) {
      listeners->notifyAll();
    }
  });
}

std::shared_ptr<Reachability> Reachability::createPlatformDefault() {
  return std::make_shared<GNetworkReachability>();
}

}  // namespace tw
