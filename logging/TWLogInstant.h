#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The instant format of log records: "yyyy-MM-dd'T'HH:mm:ss.SSSZ" in UTC, a literal Z at the end,
// e.g. "2024-03-09T07:05:01.500Z". Stateless and safe from any thread.

using TWDate = std::chrono::system_clock::time_point;

// The text of date, to the millisecond (truncated toward the past); absent for an absent date.
std::optional<std::string> ISO8061StringFromDate(const std::optional<TWDate>& date);

// The date the text names, or absent when the text is not exactly in the instant format (every
// field with its exact digit count, a real calendar day, hours 00-23, minutes and seconds 00-59).
std::optional<TWDate> dateFromISO8061String(std::string_view text);

}  // namespace tw
