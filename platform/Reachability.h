#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tw {

// The kind of link the network-information service reports.
enum class ConnectionType { None, Wifi, Cellular, Unknown };

// Network state as the network-information service sees it. Changes are delivered on the main
// run loop. The Linux source sits on GIO's GNetworkMonitor (NetworkManager for wifi / cellular
// when present, ethernet counting as wifi); tests use a scriptable source.
class Reachability {
 public:
  using Listener = std::function<void()>;
  using Token = uint64_t;

  virtual ~Reachability() = default;

  virtual bool isReachable() const = 0;
  virtual ConnectionType connectionType() const = 0;

  virtual Token addListener(Listener listener) = 0;
  virtual void removeListener(Token token) = 0;

  static Reachability& current();
  // The same object as a shared handle, for holders that must stay valid across a later
  // setCurrent.
  static std::shared_ptr<Reachability> currentShared();
  static void setCurrent(std::shared_ptr<Reachability> reachability);  // tests

 private:
  // The platform's reachability, defined beside it (GNetworkReachability).
  static std::shared_ptr<Reachability> createPlatformDefault();
};

// The text the network-information service uses for a connection type
// ("none", "wifi", "cellular", "unknown").
std::string connectionTypeName(ConnectionType type);

}  // namespace tw
