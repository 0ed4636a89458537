/*
 * Checks the strict ISO-8601 text used for log instants, and how TWLog::initLogWithMessage builds
 * a record from it. Dates format as YYYY-MM-DDTHH:MM:SS.mmmZ and parse back only from exactly that
 * shape. A log keeps its instant text as given and derives timeUnixNano from it. That value is 0
 * when the text does not parse, and the current time is used when no instant is passed. logAt
 * fixes every other argument, so each test varies the instant alone.
 */
#include <gtest/gtest.h>

#include "logging/TWLog.h"
#include "logging/TWLogInstant.h"

namespace tw {
namespace {

using namespace std::chrono;

// A Warning log with message "message" and source "TWTest"; only the instant is chosen by the
// caller.
TWLog logAt(std::optional<std::string> instant) {
  return TWLog::initLogWithMessage("message", "TWTest", TWLogLevel::Warning, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt, std::move(instant));
}

TEST(TWLogInstantTest, FormatsAndParsesBackToTheSameMillisecond) {
  // The cases cover the epoch, a leap day at the last millisecond, a time before the epoch, and
  // fields that need zero padding.
  const std::pair<TWDate, std::string> cases[] = {
      {TWDate{}, "1970-01-01T00:00:00.000Z"},
      {TWDate{sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms}, "2024-02-29T23:59:59.999Z"},
      {TWDate{sys_days{1969y / December / 31} + 12h + 5ms}, "1969-12-31T12:00:00.005Z"},
      {TWDate{sys_days{2031y / July / 4} + 7h + 8min + 9s + 10ms}, "2031-07-04T07:08:09.010Z"},
  };
  // Each pair must hold both ways: the date formats to the text, and the text parses to the same
  // date.
  for (const auto& [date, text] : cases) {
    EXPECT_EQ(ISO8061StringFromDate(date), text);
    EXPECT_EQ(dateFromISO8061String(text), date) << text;
  }
  // Below the millisecond is truncated toward the past.
  EXPECT_EQ(ISO8061StringFromDate(TWDate{1500ms + 999us}), "1970-01-01T00:00:01.500Z");
  // One microsecond before the epoch floors to the previous millisecond, 1969-12-31T23:59:59.999Z,
  // rather than rounding toward zero to the epoch.
  EXPECT_EQ(ISO8061StringFromDate(TWDate{-1us}), "1969-12-31T23:59:59.999Z");
  // An absent date gives absent text, not an empty string.
  EXPECT_FALSE(ISO8061StringFromDate(std::nullopt).has_value());
}

TEST(TWLogInstantTest, RejectsTextNotExactlyInTheFormat) {
  // Each entry breaks one rule: the exact field widths, the literal T and upper-case Z, no sign or
  // trailing text, or a real calendar date and time with hours 0–23, minutes and seconds 0–59.
  for (const char* bad : {
           "",
           "2024-05-01T10:00:00.000",        // no Z
           "2024-05-01T10:00:00.000z",       // lower-case z
           "2024-05-01 10:00:00.000Z",       // space for T
           "2024-05-01T10:00:00.00Z",        // two digits of milliseconds
           "2024-05-01T10:00:00Z",           // no milliseconds
           "2024-5-01T10:00:00.000Z",        // one-digit month
           "2024-05-01T10:00:00.000+00:00",  // offset instead of Z
           "2024-05-01T10:00:00.000Z ",      // trailing space
           "+024-05-01T10:00:00.000Z",       // sign in the year
           "2024-02-30T10:00:00.000Z",       // no such day
           "2023-02-29T10:00:00.000Z",       // not a leap year
           "2024-13-01T10:00:00.000Z",       // no such month
           "2024-00-10T10:00:00.000Z",       // month zero
           "2024-05-01T24:00:00.000Z",       // hour 24
           "2024-05-01T10:60:00.000Z",       // minute 60
           "2024-05-01T10:00:60.000Z",       // leap second
           "2024-05-01T10:00:0a.000Z",
       }) {
    // The text is quoted in the failure message so that the empty and trailing-space entries stay
    // visible.
    EXPECT_FALSE(dateFromISO8061String(bad).has_value()) << '"' << bad << '"';
  }
}

TEST(TWLogTest, TimeUnixNanoFollowsTheInstant) {
  // Nanoseconds are the milliseconds of the instant times 1'000'000. For example,
  // 2024-03-01T00:00:00Z is 1'709'251'200 s, so one millisecond earlier gives
  // 1'709'251'199'999'000'000. Times before the epoch go negative, and text that does not parse
  // gives 0.
  const std::pair<std::string, int64_t> cases[] = {
      {"1970-01-01T00:00:01.500Z", 1'500'000'000},
      // Through floating-point seconds this would come out one millisecond short.
      {"1970-01-01T00:00:01.001Z", 1'001'000'000},
      {"2024-02-29T23:59:59.999Z", 1'709'251'199'999'000'000},
      {"1969-12-31T23:59:59.000Z", -1'000'000'000},
      {"yesterday", 0},
      {"2024-02-30T00:00:00.000Z", 0},
  };
  for (const auto& [instant, nanos] : cases) {
    const TWLog log = logAt(instant);
    // The instant text is kept exactly as passed, even when it does not parse.
    EXPECT_EQ(log.instant, instant);
    EXPECT_EQ(log.timeUnixNano, nanos) << instant;
  }
}

TEST(TWLogTest, MissingInstantIsTheCurrentTime) {
  // before is floored to the millisecond because the stored instant is truncated. Otherwise an
  // instant taken in the same millisecond could compare below before.
  const auto before = floor<milliseconds>(system_clock::now());
  const TWLog log = logAt(std::nullopt);
  const auto after = system_clock::now();

  const auto date = dateFromISO8061String(log.instant);
  ASSERT_TRUE(date.has_value()) << log.instant;
  EXPECT_GE(*date, before);
  EXPECT_LE(*date, after);
  // timeUnixNano must agree with the stored text, not with a separate reading of the clock.
  EXPECT_EQ(log.timeUnixNano, duration_cast<nanoseconds>(date->time_since_epoch()).count());
}

TEST(TWLogTest, KeepsFieldsAndDefaultsAttributesToAnEmptyObject) {
  const TWLog bare = logAt("2024-05-01T10:00:00.000Z");
  EXPECT_EQ(bare.attributes, Json::object());
  EXPECT_EQ(bare.level, TWLogLevel::Warning);
  EXPECT_EQ(bare.message, "message");
  EXPECT_EQ(bare.source, "TWTest");
  EXPECT_FALSE(bare.stack || bare.name || bare.traceId || bare.spanId);

  // A JSON null for attributes becomes an empty object, just as an absent one does.
  const TWLog nullAttributes =
      TWLog::initLogWithMessage("m", std::nullopt, TWLogLevel::Info, Json(nullptr), std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(nullAttributes.attributes, Json::object());

  const TWLog full = TWLog::initLogWithMessage("m", std::nullopt, TWLogLevel::Error, Json{{"a", 1}}, "stack",
                                               "event", "trace", "span", std::nullopt);
  EXPECT_EQ(full.attributes, (Json{{"a", 1}}));
  EXPECT_EQ(full.stack, "stack");
  EXPECT_EQ(full.name, "event");
  EXPECT_EQ(full.traceId, "trace");
  EXPECT_EQ(full.spanId, "span");
  // An absent source stays absent rather than becoming an empty string.
  EXPECT_FALSE(full.source.has_value());
}

TEST(TWLogTest, LegacyLogTypeIsErrorOnlyForErrorAndFatal) {
  for (int64_t level = 0; level <= 7; ++level) {
    // Levels 5 and 6 are Error and Fatal. Every other value, including 7, maps to "general".
    const bool error = level == 5 || level == 6;
    EXPECT_EQ(TWLog::legacyLogTypeFromLogLevel(static_cast<TWLogLevel>(level)), error ? "error" : "general")
        << level;
  }
}

}  // namespace
}  // namespace tw
