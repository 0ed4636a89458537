#pragma once

#include <cstdint>

#include "logging/pipeline/VRLLogStore.h"

namespace tw {

// How a buffered output sends and how many of its logs the store keeps.
struct VRLBufferedOutputOptions {
  // Logs per chunk; 0 counts as 1.
  uint64_t logLimit = 5;
  // Seconds between flushes.
  uint64_t flushInterval = 10;
  // Retries of a failed chunk before its logs go back to the buffer.
  uint64_t maxRetryCount = 3;
  // The longest back-off, in seconds; below 1 counts as the default.
  double maxRetryInterval = 300;
  // The most logs and bytes of the output kept in the store (0: unbounded).
  VRLStoreLimits storeLimits{10000, 20 * 1024 * 1024};
};

}  // namespace tw
