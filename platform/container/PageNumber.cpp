#include "platform/container/PageNumber.h"

#include <cmath>

namespace tw {

std::optional<double> PageNumber::finite(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

int64_t PageNumber::clampedInteger(double number, int64_t lowest, int64_t highest) {
  // Compared as doubles first: only a value already inside the range is converted.
  const double whole = std::trunc(number);
  if (!(whole >= static_cast<double>(lowest))) return lowest;
  if (whole >= static_cast<double>(highest)) return highest;
  return static_cast<int64_t>(whole);
}

}  // namespace tw
