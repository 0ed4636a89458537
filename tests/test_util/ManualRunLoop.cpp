/*
 * Runs posted tasks and timers only when the owning thread steps it, against a ManualClock it
 * moves itself. post() and scheduleTimer() fill a queue and a timer list under one mutex and wake
 * run(). runOne() takes one unit of work under the lock and runs it outside it, and the other
 * running methods loop over runOne().
 */
#include "tests/test_util/ManualRunLoop.h"

#include <algorithm>

namespace tw {
namespace {

class ManualTimer final : public Timer {
 public:
  explicit ManualTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
  // Destroying the handle cancels the timer, so a caller must keep the handle for the timer to
  // fire.
  ~ManualTimer() override { state_->cancel(); }
  void cancel() override { state_->cancel(); }
  bool isValid() const override { return state_->isValid(); }

 private:
  std::shared_ptr<TimerState> state_;
};

}  // namespace

ManualRunLoop::ManualRunLoop() : owner_(std::this_thread::get_id()) {}

ManualRunLoop::~ManualRunLoop() = default;

void ManualRunLoop::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  posted_.notify_all();
}

std::unique_ptr<Timer> ManualRunLoop::scheduleTimer(Duration delay, Duration /*tolerance*/, Task task) {
  auto state = std::make_shared<TimerState>();
  {
    std::lock_guard lock(mutex_);
    // Negative delays count as zero, and the sequence number orders timers with equal deadlines by
    // scheduling order.
    timers_.push_back(
        {clock_.now() + std::max(delay, Duration::zero()), nextSequence_++, state, std::move(task)});
  }
  posted_.notify_all();
  return std::make_unique<ManualTimer>(std::move(state));
}

bool ManualRunLoop::isCurrent() const { return std::this_thread::get_id() == owner_; }

void ManualRunLoop::pruneCancelledLocked() {
  std::erase_if(timers_, [](const PendingTimer& t) { return !t.state->isValid(); });
}

bool ManualRunLoop::runOne() {
  Task task;
  std::shared_ptr<TimerState> timerState;
  {
    std::lock_guard lock(mutex_);
    if (!tasks_.empty()) {
      task = std::move(tasks_.front());
      tasks_.pop_front();
    } else {
      pruneCancelledLocked();
      const TimePoint now = clock_.now();
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        // The earliest deadline wins, ties going to the lower sequence: timers due at 5 s with
        // sequences 3 and 7 run 3 first.
        if (it->deadline <= now && (due == timers_.end() || it->deadline < due->deadline ||
                                    (it->deadline == due->deadline && it->sequence < due->sequence))) {
          due = it;
        }
      }
      if (due == timers_.end()) {
        return false;
      }
      task = std::move(due->task);
      timerState = std::move(due->state);
      timers_.erase(due);
    }
  }
  // Posted tasks always run; a timer's task runs only when claim() on its state succeeds. The task
  // runs outside the lock so it may post or schedule more.
  if (!timerState || timerState->claim()) {
    task();
  }
  return true;
}

size_t ManualRunLoop::runUntilIdle() {
  size_t count = 0;
  while (runOne()) {
    ++count;
  }
  return count;
}

size_t ManualRunLoop::advance(Duration by) {
  const TimePoint target = clock_.now() + std::max(by, Duration::zero());
  size_t count = runUntilIdle();
  // Deadlines are reread each round, so timers scheduled by the tasks that ran also fire if they
  // fall inside the window: from t, timers at t+1 s and t+3 s under advance(5 s) run at t+1 s,
  // then at t+3 s, then the clock rests at t+5 s.
  for (;;) {
    const auto next = nextTimerDeadline();
    if (!next || *next > target) {
      break;
    }
    clock_.advanceTo(*next);
    count += runUntilIdle();
  }
  clock_.advanceTo(target);
  return count + runUntilIdle();
}

size_t ManualRunLoop::pendingTimerCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(),
                                           [](const PendingTimer& t) { return t.state->isValid(); }));
}

std::optional<TimePoint> ManualRunLoop::nextTimerDeadline() const {
  std::lock_guard lock(mutex_);
  std::optional<TimePoint> next;
  for (const auto& t : timers_) {
    if (t.state->isValid() && (!next || t.deadline < *next)) {
      next = t.deadline;
    }
  }
  return next;
}

void ManualRunLoop::run() {
  // Each nested run() gets its own quit flag; quit() stops only the innermost one.
  auto level = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    levels_.push_back(level);
  }
  while (!level->load()) {
    if (runOne()) {
      continue;
    }
    if (const auto next = nextTimerDeadline()) {
      clock_.advanceTo(*next);
      continue;
    }
    std::unique_lock lock(mutex_);
    posted_.wait(lock, [&] { return level->load() || !tasks_.empty() || !timers_.empty(); });
  }
}

void ManualRunLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    if (levels_.empty()) {
      return;
    }
    levels_.back()->store(true);
    levels_.pop_back();
  }
  posted_.notify_all();
}

}  // namespace tw
