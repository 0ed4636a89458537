/*
 * Severity levels, ordered from Trace 0 up to Fatal 6.
 */
#pragma once

#include <cstdint>

namespace tw {

enum class TWLogLevel : int64_t {
  Trace = 0,
  Verbose = 1,
  Debug = 2,
  Info = 3,
  Warning = 4,
  Error = 5,
  Fatal = 6,
};

}  // namespace tw
