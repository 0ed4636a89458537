/*
 * Keeps each latency in microseconds. percentile sorts them lazily on the first read after an add,
 * tracked by sorted_, so adding costs no sorting.
 */
#include "bench/LatencySample.h"

#include <algorithm>
#include <cstdio>

namespace tw::bench {

void LatencySample::add(Clock::duration latency) {
  latencies_.push_back(std::chrono::duration<double, std::micro>(latency).count());
  sorted_ = false;
}

void LatencySample::addWallTime(Clock::duration wallTime) { wallTime_ += wallTime; }

double LatencySample::requestsPerSecond() const {
  const double seconds = std::chrono::duration<double>(wallTime_).count();
  return seconds > 0 ? static_cast<double>(latencies_.size()) / seconds : 0;
}

double LatencySample::percentile(double p) const {
  if (latencies_.empty()) return 0;
  if (!sorted_) {
    std::sort(latencies_.begin(), latencies_.end());
    sorted_ = true;
  }
  // The index is floor(p·(n−1)): with 101 latencies, p 0.99 picks index 99, the second largest.
  return latencies_[static_cast<size_t>(p * static_cast<double>(latencies_.size() - 1))];
}

std::string LatencySample::summary() const {
  char text[96];
  std::snprintf(text, sizeof text, "%8.0f requests/s  p50 %8.1f us  p99 %8.1f us", requestsPerSecond(),
                percentile(0.5), percentile(0.99));
  return text;
}

}  // namespace tw::bench
