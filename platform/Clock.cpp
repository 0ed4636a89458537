#include "platform/Clock.h"

namespace tw {
namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

Clock& Clock::system() {
  // Never destroyed: threads that end only at exit (a session's worker, a detached clean-up)
  // may still ask it the time while static objects are torn down.
  static auto* clock = new SystemClock;
  return *clock;
}

}  // namespace tw
