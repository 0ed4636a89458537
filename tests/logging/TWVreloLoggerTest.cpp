/*
 * Checks how TWVreloLogger assembles its VRLLogger pipeline from a hostname, an app and three
 * keys. All three keys select the OTLP output, anything less selects the server output, and no
 * hostname or app leaves only a local store. A console output is always added, and TWDeviceInfo is
 * required for any pipeline to exist. Info and above are routed to the sending output, while every
 * level goes to the console. Delivery options read from preferences set the OTLP format, URL,
 * compression and store limits, and unset or non-numeric values keep the defaults.
 */
#include <gtest/gtest.h>

#include "device/TWApplicationInfo.h"
#include "device/TWDeviceInfo.h"
#include "logging/TWVreloConsoleOutput.h"
#include "logging/TWVreloFilter.h"
#include "logging/TWVreloLogger.h"
#include "logging/TWVreloOtlpOutput.h"
#include "logging/TWVreloServerOutput.h"
#include "platform/StableHash.h"
#include "tests/logging/pipeline/PipelineTestSupport.h"
#include "tests/test_util/FakeDeviceFacts.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw {
namespace {

using Text = std::optional<std::string>;

class TWVreloLoggerTest : public ::testing::Test {
 protected:
  // The fourth fixed string "UA" and the fixture's application and device information are the same
  // for every engine.
  std::unique_ptr<TWVreloLogger> make(Text hostname, Text app, Text appKey, Text envKey, Text tenantKey) {
    return std::make_unique<TWVreloLogger>(hostname, app, appKey, envKey, tenantKey, "UA", applicationInfo_,
                                           deviceInfo_);
  }

  template <typename T>
  static size_t count(const VRLLogger& pipeline) {
    size_t n = 0;
    for (const auto& [id, output] : pipeline.outputs()) {
      n += dynamic_cast<T*>(output.get()) ? 1 : 0;
    }
    return n;
  }

  static const TWVreloFilter& filter(const VRLLogger& pipeline) {
    // Takes the first filter in the pipeline's map. The reference dynamic_cast throws
    // std::bad_cast if that filter is not a TWVreloFilter.
    return dynamic_cast<const TWVreloFilter&>(*pipeline.filters().begin()->second);
  }

  testing::MainLoopFixture main_;
  TempFileLocations locations_;
  std::shared_ptr<TWApplicationInfo> applicationInfo_ =
      std::make_shared<TWApplicationInfo>(ShellPreferences());
  std::shared_ptr<TWDeviceInfo> deviceInfo_ =
      std::make_shared<TWDeviceInfo>(std::make_shared<FakeDeviceFacts>(), nullptr, applicationInfo_);
};

TEST_F(TWVreloLoggerTest, TheServerTagIsStableAndNamesTheApplication) {
  const std::string tag = TWVreloLogger::calculateServerTag("host", "App");
  // The tag is "twlogger.server." followed by the key. The key is the decimal form of stableHash64
  // over "host/App".
  EXPECT_EQ(tag, "twlogger.server." + TWVreloLogger::keyForHostname("host", "App"));
  EXPECT_EQ(tag, TWVreloLogger::calculateServerTag("host", "App"));
  EXPECT_NE(tag, TWVreloLogger::calculateServerTag("host", "Other"));
  // The hash is frozen: a stored collection of an earlier version is found again.
  EXPECT_EQ(TWVreloLogger::keyForHostname("host", "App"), std::to_string(stableHash64("host/App")));
}

TEST_F(TWVreloLoggerTest, TheThreeKeysChooseTheOtlpOutputOtherwiseTheServerOutput) {
  // With the second key absent, the server output is chosen. The filter then uses the Brume shape,
  // and the pipeline has two output reaction tag patterns.
  const auto server = make("host", "App", "a", std::nullopt, "t");
  ASSERT_NE(server->vreloLogger(), nullptr);
  EXPECT_EQ(count<TWVreloServerOutput>(*server->vreloLogger()), 1u);
  EXPECT_EQ(count<TWVreloOtlpOutput>(*server->vreloLogger()), 0u);
  EXPECT_EQ(count<TWVreloConsoleOutput>(*server->vreloLogger()), 1u);
  EXPECT_FALSE(filter(*server->vreloLogger()).useOtlp());
  EXPECT_EQ(server->vreloLogger()->outputReactionTagPatterns().size(), 2u);

  const auto otlp = make("host", "App", "a", "e", "t");
  EXPECT_EQ(count<TWVreloOtlpOutput>(*otlp->vreloLogger()), 1u);
  EXPECT_EQ(count<TWVreloServerOutput>(*otlp->vreloLogger()), 0u);
  EXPECT_TRUE(filter(*otlp->vreloLogger()).useOtlp());

  // An empty key is treated the same as a missing one.
  const auto emptyKey = make("host", "App", "a", "", "t");  // an empty preference is no key
  EXPECT_EQ(count<TWVreloServerOutput>(*emptyKey->vreloLogger()), 1u);
}

// An app with no server still has its log: every record on standard error, info and above kept in
// the store, nothing sent; and the store can be waited for at exit.
TEST_F(TWVreloLoggerTest, WithoutAServerRecordsReachTheConsoleAndTheStoreAndNothingIsSent) {
  // A missing hostname and an empty app name each put the engine in local mode.
  for (const auto& [hostname, app] : {std::pair<Text, Text>{std::nullopt, "App"}, {"host", ""}}) {
    const auto engine = make(hostname, app, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_NE(engine->vreloLogger(), nullptr);
    EXPECT_EQ(engine->serverTag(), TWVreloLogger::kLocalTag);
    EXPECT_EQ(count<VRLBufferedOutput>(*engine->vreloLogger()), 0u);  // nothing that sends
    const VRLOutput* store = nullptr;
    for (const auto& [id, output] : engine->vreloLogger()->outputs()) {
      // The store output is the one registered under kLocalTag.
      if (output->tagPattern() == TWVreloLogger::kLocalTag) store = output.get();
    }
    ASSERT_NE(store, nullptr);
    // The store may already hold records from earlier runs, so the test compares counts rather
    // than absolute numbers.
    const size_t before = testing::storedCount(main_, engine->vreloLogger()->logStore(), *store);

    ::testing::internal::CaptureStderr();
    engine->processLog("kept", "Test", std::nullopt, TWLogLevel::Error, std::nullopt, std::nullopt);
    engine->processLog("printed only", "Test", std::nullopt, TWLogLevel::Debug, std::nullopt, std::nullopt);
    // Waiting before reading the count ensures the Error record has reached the store. The Debug
    // record is printed but not stored.
    engine->waitUntilStored();
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("kept"), std::string::npos) << console;
    EXPECT_NE(console.find("printed only"), std::string::npos) << console;
    EXPECT_EQ(testing::storedCount(main_, engine->vreloLogger()->logStore(), *store), before + 1);
  }
}

TEST_F(TWVreloLoggerTest, WithoutDeviceInformationRecordsAreDroppedAndTheExitDoesNotWait) {
  // Without device information no pipeline is built. Records are then dropped, and waitUntilStored
  // must return instead of blocking.
  const auto engine = std::make_unique<TWVreloLogger>("host", "App", std::nullopt, std::nullopt, std::nullopt,
                                                      "UA", applicationInfo_, nullptr);
  EXPECT_EQ(engine->vreloLogger(), nullptr);
  engine->processLog("dropped", "Test", std::nullopt, TWLogLevel::Error, std::nullopt, std::nullopt);
  engine->waitUntilStored();
}

TEST_F(TWVreloLoggerTest, InfoAndAboveGoToTheServerOutputTraceToDebugOnlyToTheConsole) {
  // With no keys, the server output is chosen. It is the only VRLBufferedOutput, and it listens on
  // the engine's server tag.
  const auto engine = make("host", "App", std::nullopt, std::nullopt, std::nullopt);
  VRLBufferedOutput* server = nullptr;
  for (const auto& [id, output] : engine->vreloLogger()->outputs()) {
    if (auto* buffered = dynamic_cast<VRLBufferedOutput*>(output.get())) {
      server = buffered;
    }
  }
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->tagPattern(), engine->serverTag());
  ::testing::internal::CaptureStderr();
  // Levels 0 to 6 run from Trace to Fatal. Only 3 and above, Info onward, must reach the server
  // buffer, in order, while the console shows all seven.
  for (int level = 0; level <= 6; ++level) {
    engine->processLog("level " + std::to_string(level), "Test", std::nullopt, static_cast<TWLogLevel>(level),
                       std::nullopt, std::nullopt);
  }
  const std::string console = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> buffered;
  for (const VRLLog& log : server->buffer()) {
    buffered.push_back(log.userInfo()["message"]);
  }
  EXPECT_EQ(buffered, (std::vector<std::string>{"level 3", "level 4", "level 5", "level 6"}));
  for (int level = 0; level <= 6; ++level) {
    EXPECT_NE(console.find("level " + std::to_string(level)), std::string::npos) << level;
  }
}

// Returns the first output of type T in the map's order, or null if none matches.
template <typename T>
T* outputOf(const VRLLogger& pipeline) {
  for (const auto& [id, output] : pipeline.outputs()) {
    if (auto* found = dynamic_cast<T*>(output.get())) {
      return found;
    }
  }
  return nullptr;
}

TEST_F(TWVreloLoggerTest, DeliveryPreferencesReachTheOutputs) {
  ShellPreferences preferences;
  preferences.set("otlppayloadformat", "Current");
  preferences.set("OtlpEndpointURL", "https://collector.test:4318/v1/logs");
  preferences.set("OtlpCompression", "gzip");
  preferences.set("LogStoreMaxLogs", "500");
  preferences.set("LogStoreMaxBytes", "65536");
  // Every value arrives as a string preference. The limits are parsed into numbers.
  const TWLogDeliveryOptions options = TWLogDeliveryOptions::fromPreferences(preferences);

  const auto otlp = std::make_unique<TWVreloLogger>("host", "App", "a", "e", "t", "UA", applicationInfo_,
                                                    deviceInfo_, options);
  const auto* output = outputOf<TWVreloOtlpOutput>(*otlp->vreloLogger());
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->payloadFormat(), TWOtlpPayloadFormat::Current);
  EXPECT_EQ(output->buildUrl(), "https://collector.test:4318/v1/logs");
  // With these preferences the key is never used, whereas the defaults use it always.
  EXPECT_EQ(output->apiKeyUse(), TWVreloOtlpOutput::ApiKeyUse::Never);
  EXPECT_TRUE(output->compresses());
  EXPECT_EQ(output->storeLimits().maxLogs, 500u);
  EXPECT_EQ(output->storeLimits().maxBytes, 65536u);

  const auto server = std::make_unique<TWVreloLogger>("host", "App", std::nullopt, std::nullopt, std::nullopt,
                                                      "UA", applicationInfo_, deviceInfo_, options);
  const auto* serverOutput = outputOf<TWVreloServerOutput>(*server->vreloLogger());
  ASSERT_NE(serverOutput, nullptr);
  // The server output takes the same store limits as the OTLP output.
  EXPECT_EQ(serverOutput->storeLimits().maxLogs, 500u);
}

TEST_F(TWVreloLoggerTest, WithoutDeliveryPreferencesTheOutputsKeepTheirDefaults) {
  ShellPreferences preferences;
  // A value that does not parse as a number leaves the default limit in place.
  preferences.set("LogStoreMaxLogs", "many");  // not a number: the default stays
  const auto otlp =
      std::make_unique<TWVreloLogger>("host", "App", "a", "e", "t", "UA", applicationInfo_, deviceInfo_,
                                      TWLogDeliveryOptions::fromPreferences(preferences));
  const auto* output = outputOf<TWVreloOtlpOutput>(*otlp->vreloLogger());
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->payloadFormat(), TWOtlpPayloadFormat::Legacy);
  EXPECT_EQ(output->buildUrl(), "https://host/App/v1/logs");
  EXPECT_EQ(output->apiKeyUse(), TWVreloOtlpOutput::ApiKeyUse::Always);
  EXPECT_FALSE(output->compresses());
  EXPECT_EQ(output->storeLimits().maxLogs, 10000u);
  // The default byte limit is 20 MiB, which is 20'971'520 bytes.
  EXPECT_EQ(output->storeLimits().maxBytes, 20u * 1024 * 1024);
}

}  // namespace
}  // namespace tw
