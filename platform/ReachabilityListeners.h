#pragma once

#include <map>
#include <mutex>

#include "platform/Reachability.h"

namespace tw {

// The listener bookkeeping every Reachability source shares. Listeners are called outside the
// lock, so one may add or remove listeners while being called. Any thread.
class ReachabilityListeners {
 public:
  Reachability::Token add(Reachability::Listener listener);
  void remove(Reachability::Token token);
  // Calls every listener still registered, in registration order, on the calling thread.
  void notifyAll();

 private:
  std::mutex mutex_;
  std::map<Reachability::Token, std::shared_ptr<Reachability::Listener>> listeners_;
  Reachability::Token next_ = 1;
};

}  // namespace tw
