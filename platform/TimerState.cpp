/*
 * Keeps a fired flag and a cancelled flag under one mutex; claim sets fired_ only when neither is
 * set, so it wins once at most.
 */
#include "platform/TimerState.h"

namespace tw {

bool TimerState::claim() {
  std::lock_guard lock(mutex_);
  if (fired_ || cancelled_) {
    return false;
  }
  fired_ = true;
  return true;
}

void TimerState::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
}

bool TimerState::isValid() const {
  std::lock_guard lock(mutex_);
  return !fired_ && !cancelled_;
}

}  // namespace tw
