#include "tests/test_util/ManualClock.h"

namespace tw {

// Starts well after the epoch so that code subtracting intervals from now() stays positive, and at a
// fixed calendar time so that stamped output is reproducible.
ManualClock::ManualClock()
    : monotonic_(std::chrono::duration_cast<Duration>(std::chrono::hours(1000)).count()),
      wall_(std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(1767225600))
                .count()) {}  // 2026-01-01T00:00:00Z

TimePoint ManualClock::now() const { return TimePoint(Duration(monotonic_.load())); }

std::chrono::system_clock::time_point ManualClock::wallNow() const {
  return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(wall_.load()));
}

void ManualClock::advance(Duration by) {
  if (by <= Duration::zero()) {
    return;
  }
  monotonic_ += by.count();
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by).count();
}

void ManualClock::advanceTo(TimePoint at) { advance(at - now()); }

void ManualClock::setWallNow(std::chrono::system_clock::time_point wall) {
  wall_.store(wall.time_since_epoch().count());
}

}  // namespace tw
