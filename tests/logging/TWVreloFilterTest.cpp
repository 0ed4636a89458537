/*
 * Checks TWVreloFilter, which turns a TWLog into the userInfo JSON of a VRLLog in either the Brume
 * shape or the OTLP shape, chosen by the flag it is built with. In the Brume shape, an Error log
 * merges device and application facts into its extras. In the OTLP shape, attributes and exception
 * fields are filled in. The filter emits nothing for objects that are not TWLogs, and refuses to
 * be built without device information. The file also tests the TWOtelUtils severity and attribute
 * conversions and mergeDictionary.
 */
#include <gtest/gtest.h>

#include "device/TWApplicationInfo.h"
#include "device/TWDeviceInfo.h"
#include "logging/TWMergeDictionary.h"
#include "logging/TWOtelUtils.h"
#include "logging/TWVreloFilter.h"
#include "logging/pipeline/VRLLogger.h"
#include "tests/logging/pipeline/PipelineTestSupport.h"
#include "tests/test_util/FakeDeviceFacts.h"
#include "tests/test_util/TempDir.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw {
namespace {

// The attribute of an OTLP "attributes" array with key, or null.
const Json* attribute(const Json& attributes, const std::string& key) {
  // The scan returns the first entry whose key matches, as a pointer into attributes that is valid
  // only while that JSON lives.
  for (const Json& entry : attributes) {
    if (entry["key"] == key) {
      return &entry["value"];
    }
  }
  return nullptr;
}

class TWVreloFilterTest : public ::testing::Test {
 protected:
  // The preferences feed the application information, which TWDeviceInfo wraps together with fake
  // device facts. Their versions show up in Error extras.
  TWVreloFilterTest() {
    ShellPreferences preferences;
    preferences.set("NativeShellVersion", "3.1");
    preferences.set("CFBundleShortVersionString", "2.0");
    preferences.set("CFBundleVersion", "200");
    applicationInfo_ = std::make_shared<TWApplicationInfo>(preferences);
    deviceInfo_ =
        std::make_shared<TWDeviceInfo>(std::make_shared<FakeDeviceFacts>(), nullptr, applicationInfo_);
    VRLLoggerConfiguration configuration;
    configuration.logStore = std::make_unique<VRLLogStore>(dir_.path() / "logs.db");
    pipeline_ = std::make_unique<VRLLogger>(std::move(configuration));
  }

  std::unique_ptr<TWVreloFilter> makeFilter(bool otlp) {
    return std::make_unique<TWVreloFilter>(*pipeline_, "twlogger.**", deviceInfo_, otlp);
  }

  // The fixed instant makes timeUnixNano predictable. Absent stack and source become empty strings
  // in the Brume shape.
  static TWLog record(TWLogLevel level, Json attributes = Json::object(),
                      std::optional<std::string> stack = {}, std::optional<std::string> source = {}) {
    return TWLog::initLogWithMessage("the message", std::move(source), level, std::move(attributes),
                                     std::move(stack), std::nullopt, std::nullopt, std::nullopt,
                                     "2024-03-09T07:05:01.500Z");
  }

  testing::MainLoopFixture main_;
  TempFileLocations locations_;
  TempDir dir_;
  std::shared_ptr<TWApplicationInfo> applicationInfo_;
  std::shared_ptr<TWDeviceInfo> deviceInfo_;
  std::unique_ptr<VRLLogger> pipeline_;
};

TEST_F(TWVreloFilterTest, AWarningInTheBrumeFormat) {
  // A Warning's extra is its attributes unchanged, with no device facts merged in, and its logType
  // is "general".
  const Json brume = makeFilter(false)->getUserInfoForBrumeFormat(record(TWLogLevel::Warning, {{"a", 1}}));
  EXPECT_EQ(brume, (Json{{"instant", "2024-03-09T07:05:01.500Z"},
                         {"logType", "general"},
                         {"message", "the message"},
                         {"moduleName", ""},
                         {"stack", ""},
                         {"extra", {{"a", 1}}}}));
}

TEST_F(TWVreloFilterTest, AnErrorInTheBrumeFormatCarriesTheDeviceInformationWhichWins) {
  const Json brume = makeFilter(false)->getUserInfoForBrumeFormat(
      record(TWLogLevel::Error, {{"DeviceModel", "forged"}, {"mine", "kept"}}, "at frame 1", "TWCache"));
  EXPECT_EQ(brume["logType"], "error");
  EXPECT_EQ(brume["moduleName"], "TWCache");
  EXPECT_EQ(brume["stack"], "at frame 1");
  const Json& extra = brume["extra"];
  EXPECT_EQ(extra["DeviceModel"], "Tidewell Test Machine");
  EXPECT_EQ(extra["mine"], "kept");
  EXPECT_EQ(extra["AppVersionCode"], "200");
  EXPECT_EQ(extra["AppVersionName"], "2.0");
  EXPECT_EQ(extra["NativeShell"], "3.1");
  // DeviceUUID varies between runs, so only its presence is checked.
  EXPECT_TRUE(extra.contains("DeviceUUID"));
}

TEST_F(TWVreloFilterTest, OtlpRecords) {
  auto filter = makeFilter(true);
  const Json error =
      filter->getUserInfoForOtlpFormat(record(TWLogLevel::Error, Json::object(), "trace lines"));
  // 2024-03-09T07:05:01Z is 1'709'967'901 s after the epoch. Adding the 500 ms gives
  // 1'709'967'901'500'000'000 ns.
  EXPECT_EQ(error["timeUnixNano"], 1709967901500000000);
  EXPECT_EQ(error["severityNumber"], 17);
  EXPECT_EQ(error["severityText"], "error");
  EXPECT_EQ(error["body"], (Json{{"stringValue", "the message"}}));
  EXPECT_EQ(error["flags"], 1);
  EXPECT_EQ(error["droppedAttributesCount"], 0);
  EXPECT_EQ(*attribute(error["attributes"], "exception.message"), (Json{{"stringValue", "the message"}}));
  EXPECT_EQ(*attribute(error["attributes"], "exception.stacktrace"), (Json{{"stringValue", "trace lines"}}));
  // Without a visibility attribute, the record gets intValue 2.
  EXPECT_EQ(*attribute(error["attributes"], "tidewell.otel.access.visibility"), (Json{{"intValue", 2}}));

  const Json warning =
      filter->getUserInfoForOtlpFormat(record(TWLogLevel::Warning, Json::object(), "trace lines"));
  // Exception attributes are added only at Error level; a Warning's stack is not sent.
  EXPECT_EQ(attribute(warning["attributes"], "exception.stacktrace"), nullptr);
  const Json noStack = filter->getUserInfoForOtlpFormat(record(TWLogLevel::Error));
  // An Error with no stack has neither exception attribute, not even the message.
  EXPECT_EQ(attribute(noStack["attributes"], "exception.message"), nullptr);

  const Json debug =
      filter->getUserInfoForOtlpFormat(record(TWLogLevel::Debug, {{"tidewell.otel.access.visibility", 5}}));
  // name, traceId and spanId are left out entirely when the log has none.
  EXPECT_FALSE(debug.contains("name"));
  EXPECT_FALSE(debug.contains("traceId"));
  EXPECT_FALSE(debug.contains("spanId"));
  // A visibility given in the log's attributes replaces the default 2.
  EXPECT_EQ(*attribute(debug["attributes"], "tidewell.otel.access.visibility"), (Json{{"intValue", 5}}));

  TWLog named = record(TWLogLevel::Info);
  named.name = "event";
  named.traceId = "t1";
  named.spanId = "s1";
  const Json withIds = filter->getUserInfoForOtlpFormat(named);
  EXPECT_EQ(withIds["name"], "event");
  EXPECT_EQ(withIds["traceId"], "t1");
  EXPECT_EQ(withIds["spanId"], "s1");
}

TEST_F(TWVreloFilterTest, TheFilterMakesOneLogOfATWLogInTheConfiguredFormatAndNoneOfAnythingElse) {
  auto brume = makeFilter(false);
  // The VRLLog keeps the tag it was called with.
  auto logs = brume->logsWithObject(record(TWLogLevel::Info), "twlogger.server.1", "server.1");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].tag(), "twlogger.server.1");
  EXPECT_EQ(logs[0].userInfo()["logType"], "general");
  // Only TWLog objects produce a log. A JSON object or a string yields an empty result.
  EXPECT_TRUE(brume->logsWithObject(Json{{"message", "x"}}, "twlogger.**", std::nullopt).empty());
  EXPECT_TRUE(brume->logsWithObject(std::string("text"), "twlogger.**", std::nullopt).empty());

  auto otlp = makeFilter(true);
  logs = otlp->logsWithObject(record(TWLogLevel::Info), "twlogger.**", std::nullopt);
  ASSERT_EQ(logs.size(), 1u);
  // 9 is the OTLP severity number for Info.
  EXPECT_EQ(logs[0].userInfo()["severityNumber"], 9);
}

TEST_F(TWVreloFilterTest, MissingDeviceInformationIsAProgrammingError) {
  try {
    // The constructor throws std::invalid_argument, so reaching the next line means the check is
    // gone.
    TWVreloFilter filter(*pipeline_, "twlogger.**", nullptr, true);
    FAIL() << "made without device information";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Missing TWDeviceInfo.");
  }
}

TEST(TWOtelUtils, SeverityByLevel) {
  // Each row is a level, its OTLP severity number and its text. 17 and 21 start the OTLP ERROR and
  // FATAL ranges, and level 7 falls back to 1 and "trace".
  const std::tuple<int64_t, int64_t, const char*> cases[] = {
      {0, 1, "trace"},    {1, 2, "trace"},  {2, 5, "trace"},  {3, 9, "general"},
      {4, 13, "general"}, {5, 17, "error"}, {6, 21, "error"}, {7, 1, "trace"},
  };
  for (const auto& [level, number, text] : cases) {
    EXPECT_EQ(TWOtelUtils::severityFromLogLevel(static_cast<TWLogLevel>(level)), number) << level;
    EXPECT_EQ(TWOtelUtils::severityTextFromLogLevel(static_cast<TWLogLevel>(level)), text) << level;
  }
}

TEST(TWOtelUtils, AttributesByValueType) {
  const Json dictionary = Json::parse(
      R"({"text": "t", "flag": true, "count": 3, "ratio": 2.5, "whole": 2.0, "nested": {}, "list": [1], "none": null,
          "huge": 1e300, "negative": -4})");
  const Json attributes = TWOtelUtils::otlpAttributesFromDictionary(dictionary);
  // Ten keys go in and seven come out: the nested object, the list and the null are dropped.
  EXPECT_EQ(attributes.size(), 7u);
  EXPECT_EQ(*attribute(attributes, "text"), (Json{{"stringValue", "t"}}));
  EXPECT_EQ(*attribute(attributes, "flag"), (Json{{"boolValue", true}}));
  EXPECT_EQ(*attribute(attributes, "count"), (Json{{"intValue", 3}}));
  EXPECT_EQ(*attribute(attributes, "ratio"), (Json{{"doubleValue", 2.5}}));
  // 2.0 has no fractional part, so it is sent as intValue 2. 1e300 stays a double.
  EXPECT_EQ(*attribute(attributes, "whole"), (Json{{"intValue", 2}}));
  EXPECT_EQ(*attribute(attributes, "huge"), (Json{{"doubleValue", 1e300}}));  // beyond a 64-bit integer
  EXPECT_EQ(*attribute(attributes, "negative"), (Json{{"intValue", -4}}));
  EXPECT_EQ(attribute(attributes, "nested"), nullptr);
}

TEST(TWMergeDictionary, TheBaseWinsOnEqualKeys) {
  // The second argument is the base. It wins on "b", and an absent first argument gives the base
  // unchanged.
  EXPECT_EQ(mergeDictionary(Json{{"a", 1}, {"b", 2}}, Json{{"b", "base"}, {"c", 3}}),
            (Json{{"a", 1}, {"b", "base"}, {"c", 3}}));
  EXPECT_EQ(mergeDictionary(std::nullopt, Json{{"c", 3}}), (Json{{"c", 3}}));
}

}  // namespace
}  // namespace tw
