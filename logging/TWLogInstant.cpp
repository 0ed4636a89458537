/*
 * Formats and parses the millisecond UTC instant text of log records with std::chrono calendar
 * types; parsing checks the fixed shape first, then reads each digit field and rejects impossible
 * dates and times.
 */
#include "logging/TWLogInstant.h"

#include <cstdio>

namespace tw {

namespace {

using std::chrono::days;
using std::chrono::milliseconds;

// Reads count decimal digits at text[pos]; absent on anything else (signs and spaces included).
std::optional<int> digitsAt(std::string_view text, size_t pos, size_t count) {
  // Callers check the text's length first, so count digits from pos lie inside it. E.g. "07" at
  // pos 0 with count 2 gives 7.
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::string> ISO8061StringFromDate(const std::optional<TWDate>& date) {
  if (!date) {
    return std::nullopt;
  }
  // floor rounds toward the past even before the epoch, so the millisecond and the day stay right
  // there; ms - day is then the time of day, e.g. 07:05:01.500.
  const auto ms = std::chrono::floor<milliseconds>(*date);
  const auto day = std::chrono::floor<days>(ms);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss<milliseconds> time{ms - day};
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return std::string(buffer);
}

std::optional<TWDate> dateFromISO8061String(std::string_view text) {
  // yyyy-MM-ddTHH:mm:ss.SSSZ
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != kShape.size()) {
    return std::nullopt;
  }
  // Only the separator positions are compared here; the digit positions are left to digitsAt,
  // which also rejects signs and spaces there.
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] != 'd' && text[i] != kShape[i]) {
      return std::nullopt;
    }
  }
  const auto year = digitsAt(text, 0, 4);
  const auto month = digitsAt(text, 5, 2);
  const auto day = digitsAt(text, 8, 2);
  const auto hour = digitsAt(text, 11, 2);
  const auto minute = digitsAt(text, 14, 2);
  const auto second = digitsAt(text, 17, 2);
  const auto millis = digitsAt(text, 20, 3);
  if (!year || !month || !day || !hour || !minute || !second || !millis) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year{*year},
                                        std::chrono::month{static_cast<unsigned>(*month)},
                                        std::chrono::day{static_cast<unsigned>(*day)}};
  // ymd.ok() rejects days such as 2023-02-29 or month 13; second 60 is rejected as well.
  if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  return TWDate{std::chrono::sys_days{ymd} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
                std::chrono::seconds{*second} + milliseconds{*millis}};
}

}  // namespace tw
