#pragma once

#include <atomic>
#include <memory>

#include "platform/Reachability.h"
#include "platform/ReachabilityListeners.h"

namespace tw {

// A Reachability that tests drive. set() changes the state at once and delivers the change to the
// listeners on RunLoop::main() (step a ManualRunLoop to see it), as the real source does.
// Starts reachable over wifi.
class ScriptableReachability final : public Reachability {
 public:
  bool isReachable() const override { return type_.load() != ConnectionType::None; }
  ConnectionType connectionType() const override { return type_.load(); }
  Token addListener(Listener listener) override { return listeners_->add(std::move(listener)); }
  void removeListener(Token token) override { listeners_->remove(token); }

  // ConnectionType::None means not reachable. Any thread.
  void set(ConnectionType type);

 private:
  std::atomic<ConnectionType> type_{ConnectionType::Wifi};
  std::shared_ptr<ReachabilityListeners> listeners_ = std::make_shared<ReachabilityListeners>();
};

}  // namespace tw
