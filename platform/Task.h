#pragma once

#include <chrono>
#include <functional>

namespace tw {

// A unit of work posted to a run loop or a queue.
using Task = std::function<void()>;

// Durations are steady-clock durations throughout the platform layer.
using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

}  // namespace tw
