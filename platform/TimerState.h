#pragma once

#include <mutex>

namespace tw {

// The shared state behind a one-shot timer handle: the loop that fires the timer and the handle
// the caller keeps both hold it, so either may outlive the other. claim() is the single point where
// the loop decides to start the task; after cancel() returns no claim succeeds. Any thread.
class TimerState {
 public:
  // Called by the loop just before running the task: true exactly once, unless cancelled first.
  bool claim();
  void cancel();
  // Scheduled and neither fired nor cancelled.
  bool isValid() const;

 private:
  mutable std::mutex mutex_;
  bool fired_ = false;
  bool cancelled_ = false;
};

}  // namespace tw
