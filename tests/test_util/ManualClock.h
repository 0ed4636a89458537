#pragma once

#include <atomic>

#include "platform/Clock.h"

namespace tw {

// A virtual clock that moves only when a test moves it. Both the monotonic and the calendar time
// advance together. Any thread.
class ManualClock final : public Clock {
 public:
  ManualClock();

  TimePoint now() const override;
  std::chrono::system_clock::time_point wallNow() const override;

  void advance(Duration by);
  // Moves to at; never backwards.
  void advanceTo(TimePoint at);
  void setWallNow(std::chrono::system_clock::time_point wall);

 private:
  std::atomic<TimePoint::rep> monotonic_;
  std::atomic<std::chrono::system_clock::time_point::rep> wall_;
};

}  // namespace tw
