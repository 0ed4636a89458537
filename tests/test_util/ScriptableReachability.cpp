/*
 * set() stores the new type at once, then posts the listener notification to the main run loop.
 */
#include "tests/test_util/ScriptableReachability.h"

#include "platform/RunLoop.h"

namespace tw {

void ScriptableReachability::set(ConnectionType type) {
  type_.store(type);
  // The weak pointer makes a task that runs after destruction notify no one.
  RunLoop::main().post([weak = std::weak_ptr<ReachabilityListeners>(listeners_)] {
    if (auto listeners = weak.lock()) {
      listeners->notifyAll();
    }
  });
}

}  // namespace tw
