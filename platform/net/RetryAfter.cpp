#include "platform/net/RetryAfter.h"

#include <time.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace tw {

std::optional<double> retryAfterSeconds(std::string_view value, std::chrono::system_clock::time_point now) {
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.remove_prefix(1);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
  if (value.empty()) {
    return std::nullopt;
  }
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // More digits than a day of seconds needs are still a long wait, not an overflow.
    return value.size() > 9 ? 1e9 : std::stod(std::string(value));
  }
  // The preferred IMF-fixdate form, "Sun, 06 Nov 1994 08:49:37 GMT".
  const std::string text(value);
  tm parts{};
  const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (!end || *end != '\0') {
    return std::nullopt;
  }
  const auto when = std::chrono::system_clock::from_time_t(timegm(&parts));
  return std::max(0.0, std::chrono::duration<double>(when - now).count());
}

}  // namespace tw
