#pragma once

#include <chrono>

#include "platform/Task.h"

namespace tw {

// The source of time for everything that schedules or stamps work. Timers measure with now();
// records that carry a calendar time use wallNow(). Tests substitute a virtual clock so that
// intervals of minutes can be crossed without waiting.
class Clock {
 public:
  virtual ~Clock() = default;

  // Monotonic time; never goes backwards. Any thread.
  virtual TimePoint now() const = 0;

  // Calendar time (UTC). Any thread.
  virtual std::chrono::system_clock::time_point wallNow() const = 0;

  // The process-wide real clock.
  static Clock& system();
};

}  // namespace tw
