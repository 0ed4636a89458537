#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"
#include "platform/TimerState.h"
#include "tests/test_util/ManualClock.h"

namespace tw {

// A RunLoop that tests step by hand on a virtual clock. It belongs to the thread that created it;
// post() and scheduleTimer() are thread-safe, everything that runs tasks must be called on the
// owning thread.
//
//   ManualRunLoop loop;  RunLoop::setMain(...);
//   loop.runUntilIdle();                      // posted tasks and timers already due
//   loop.advance(std::chrono::minutes(5));    // due timers fire in deadline order, clock moves
class ManualRunLoop final : public RunLoop {
 public:
  ManualRunLoop();
  ~ManualRunLoop() override;

  void post(Task task) override;
  std::unique_ptr<Timer> scheduleTimer(Duration delay, Duration tolerance, Task task) override;
  bool isCurrent() const override;
  Clock& clock() override { return clock_; }

  // Runs until quit(); when nothing is ready it jumps the clock to the next timer, and with no
  // timer left it waits for a post from another thread.
  void run() override;
  void quit() override;

  // Runs posted tasks and due timers until none is ready. Returns how many ran.
  size_t runUntilIdle();
  // Moves the clock forward by, firing each timer that falls due on the way at its own deadline
  // (the clock reads that deadline while it runs), in deadline order, ties in scheduling order.
  // Returns how many tasks ran.
  size_t advance(Duration by);

  ManualClock& manualClock() { return clock_; }
  // Timers scheduled and neither fired nor cancelled.
  size_t pendingTimerCount() const;
  // The earliest pending deadline, or absent.
  std::optional<TimePoint> nextTimerDeadline() const;

 private:
  struct PendingTimer {
    TimePoint deadline;
    uint64_t sequence;
    std::shared_ptr<TimerState> state;
    Task task;
  };

  // Runs one ready unit of work (a posted task first, else the earliest due timer).
  bool runOne();
  void pruneCancelledLocked();

  ManualClock clock_;
  std::thread::id owner_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<Task> tasks_;
  std::vector<PendingTimer> timers_;
  uint64_t nextSequence_ = 0;
  std::vector<std::shared_ptr<std::atomic<bool>>> levels_;  // quit flags, innermost last
};

// One ManualRunLoop installed as the main loop for the rest of the test process, made on first use
// (by the thread that owns it from then on).
inline ManualRunLoop& processManualMainLoop() {
  static auto loop = [] {
    auto manual = std::make_shared<ManualRunLoop>();
    RunLoop::setMain(manual);
    return manual;
  }();
  return *loop;
}

}  // namespace tw
