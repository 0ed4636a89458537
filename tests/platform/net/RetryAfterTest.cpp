#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/net/RetryAfter.h"

namespace tw {
namespace {

TEST(RetryAfter, SecondsOrADate) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  const auto date = std::chrono::system_clock::from_time_t(784111777);
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"2", 2},
      {" 120 ", 120},
      {"0", 0},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30},
      {"Sun, 06 Nov 1994 08:49:00 GMT", 0},  // already past
      {"99999999999", 1e9},                  // a long wait, not an overflow
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},  // obsolete date forms are not taken
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(retryAfterSeconds(value, date), expected) << "\"" << value << "\"";
  }
}

}  // namespace
}  // namespace tw
