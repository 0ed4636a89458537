#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tw::bench {

// The latencies of requests made one after another, possibly over several runs, and what a reader
// wants of them: the rate over the runs' wall time and the percentiles.
class LatencySample {
 public:
  using Clock = std::chrono::steady_clock;

  void add(Clock::duration latency);
  // The wall time of one run of requests, loop overhead included.
  void addWallTime(Clock::duration wallTime);

  size_t count() const { return latencies_.size(); }
  double requestsPerSecond() const;
  // p in [0, 1]; microseconds.
  double percentile(double p) const;
  // "<rate> requests/s  p50 <x> us  p99 <y> us", aligned for a table.
  std::string summary() const;

 private:
  mutable std::vector<double> latencies_;  // microseconds
  mutable bool sorted_ = true;
  Clock::duration wallTime_{};
};

}  // namespace tw::bench
