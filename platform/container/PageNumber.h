#pragma once

#include <cstdint>
#include <optional>

#include "platform/Json.h"

namespace tw {

// Numbers a page sends are outside input: they may be huge, fractional or (from values made
// in-process) not finite. Plug-ins read them through here, so a count of threads, connections or
// retries and a time-out always end up finite, whole where they must be, and inside the range the
// plug-in documents, and no conversion is ever asked to hold a value it cannot (1e300 to int64_t
// is undefined).
struct PageNumber {
  // value as a finite number; absent for anything else (not a number, NaN, infinite).
  static std::optional<double> finite(const Json& value);

  // number rounded toward zero and held within [lowest, highest]. number must be finite.
  static int64_t clampedInteger(double number, int64_t lowest, int64_t highest);
};

}  // namespace tw
