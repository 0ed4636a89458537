#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tw {

// The wait a "Retry-After" header value asks for (RFC 9110: delay-seconds or an HTTP-date), in
// seconds from now; a date in the past is 0. Absent when the value is neither. Any thread.
std::optional<double> retryAfterSeconds(std::string_view value, std::chrono::system_clock::time_point now);

}  // namespace tw
