/*
 * Hands out increasing tokens and calls listeners from a snapshot taken under the lock, so a
 * listener may add or remove listeners without deadlocking.
 */
#include "platform/ReachabilityListeners.h"

#include <utility>
#include <vector>

namespace tw {

Reachability::Token ReachabilityListeners::add(Reachability::Listener listener) {
  std::lock_guard lock(mutex_);
  const auto token = next_++;
  listeners_.emplace(token, std::make_shared<Reachability::Listener>(std::move(listener)));
  return token;
}

void ReachabilityListeners::remove(Reachability::Token token) {
  std::lock_guard lock(mutex_);
  listeners_.erase(token);
}

void ReachabilityListeners::notifyAll() {
  std::vector<std::pair<Reachability::Token, std::shared_ptr<Reachability::Listener>>> snapshot;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, listener] : listeners_) {
      snapshot.emplace_back(token, listener);
    }
  }
  for (const auto& [token, listener] : snapshot) {
    {
      std::lock_guard lock(mutex_);
      // A listener removed earlier in this pass is skipped; one added during the pass is not in
      // the snapshot and waits for the next notifyAll.
      if (!listeners_.contains(token)) {
        continue;
      }
    }
    (*listener)();
  }
}

}  // namespace tw
