#include <gtest/gtest.h>

#include "device/TWApplicationInfo.h"
#include "device/TWDeviceInfo.h"
#include "logging/TWOTLPApiKeyManager.h"
#include "logging/TWVreloFilter.h"
#include "logging/TWVreloOtlpOutput.h"
#include "logging/pipeline/VRLBufferedOutputNotifications.h"
#include "platform/UserDefaults.h"
#include "tests/logging/LoggingTestSupport.h"
#include "tests/test_util/FakeDeviceFacts.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw {
namespace {

constexpr const char* kLogsPath = "/LogApp/v1/logs";
constexpr const char* kSettingsPath = "/LogApp/moduleservices/clientsettingsinfo";
constexpr const char* kKey = "com.Tidewell.TWLogger.ApiKey";

const Json* attribute(const Json& attributes, const std::string& key) {
  for (const Json& entry : attributes) {
    if (entry["key"] == key) {
      return &entry["value"];
    }
  }
  return nullptr;
}

class TWVreloOtlpOutputTest : public ::testing::Test {
 protected:
  TWVreloOtlpOutputTest()
      : hostname_("app.test:" + std::to_string(server_->port())), defaults_(store_.path() / "defaults.json") {
    ShellPreferences preferences;
    preferences.set("CFBundleShortVersionString", "2.0");
    preferences.set("CFBundleVersion", "200");
    applicationInfo_ = std::make_shared<TWApplicationInfo>(preferences);
    deviceInfo_ =
        std::make_shared<TWDeviceInfo>(std::make_shared<FakeDeviceFacts>(), nullptr, applicationInfo_);
    manager_ = std::make_shared<TWOTLPApiKeyManager>(hostname_, "LogApp", defaults_);

    VRLLoggerConfiguration configuration;
    configuration.logStore = std::make_unique<VRLLogStore>(store_.path() / "logs.db");
    configuration.filterSettings.push_back(VRLFilterSetting::initWithFilter<TWVreloFilter>(
        "twlogger.**", {{"kPlatformVersion", true}, {"kDeviceInfo", deviceInfo_}}));
    configuration.outputSettings.push_back(VRLOutputSetting::initWithOutput<TWVreloOtlpOutput>(
        "twlogger.server.1",
        {{"kApplicationUrl", std::string("LogApp")},
         {"kHostname", hostname_},
         {"tidewell.app.key", std::string("app-key")},
         {"tidewell.env.key", std::string("env-key")},
         {"tidewell.tenant.key", std::string("tenant-key")},
         {"kUserAgent", std::string("TidewellTest/1.0")},
         {"kApplicationInfo", std::shared_ptr<TWApplicationInfoProtocol>(applicationInfo_)},
         {"kDeviceInfo", deviceInfo_},
         {"kApiKeyManager", std::shared_ptr<TWApiKeyManager>(manager_)},
         {"BufferedOutputLogLimit", 10}}));
    logger_ = std::make_unique<VRLLogger>(std::move(configuration));
    output_ = &dynamic_cast<TWVreloOtlpOutput&>(*logger_->outputs().begin()->second);
    tries_ = std::make_unique<testing::NotificationCounter>(VRLBufferedOutputDidTryWriteChunkNotification,
                                                            output_);
  }

  void log(int count) {
    for (int i = 0; i < count; ++i) {
      logger_->postLog(testing::infoRecord("otlp" + std::to_string(i)), "twlogger.server.1");
    }
  }

  // Fires the next timer (flush or retry) and waits for the write's outcome.
  void flushAndWait() {
    const int before = tries_->count();
    const auto next = main_.loop().nextTimerDeadline();
    ASSERT_TRUE(next.has_value());
    main_.loop().advance(*next - main_.loop().clock().now());
    main_.runUntil([&] { return tries_->count() > before; }, "the write");
  }

  testing::MainLoopFixture main_;
  TempFileLocations locations_;
  TestDevServer server_;
  TempDir store_;
  std::string hostname_;
  UserDefaults defaults_;
  std::shared_ptr<TWApplicationInfo> applicationInfo_;
  std::shared_ptr<TWDeviceInfo> deviceInfo_;
  std::shared_ptr<TWOTLPApiKeyManager> manager_;
  std::unique_ptr<VRLLogger> logger_;
  TWVreloOtlpOutput* output_ = nullptr;
  std::unique_ptr<testing::NotificationCounter> tries_;
};

TEST_F(TWVreloOtlpOutputTest, FixedBufferSettings) {
  EXPECT_EQ(output_->logLimit(), 100u);
  EXPECT_EQ(output_->flushInterval(), 15);
  EXPECT_EQ(output_->maxRetryCount(), 2u);
}

TEST_F(TWVreloOtlpOutputTest, TheFirstWriteFetchesAKeyAndPostsAnOtlpPayload) {
  log(3);
  flushAndWait();
  ASSERT_EQ(server_->requests().forPath(kSettingsPath).size(), 1u);
  const auto posts = server_->requests().forPath(kLogsPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("api-key"), server_->loggerApiKey());
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_EQ(defaults_.stringForKey(kKey), server_->loggerApiKey());

  const Json payload = Json::parse(posts[0].body);
  const Json& resourceLog = payload["resourceLogs"][0];
  const Json& resource = resourceLog["resource"]["attributes"];
  EXPECT_EQ(resourceLog["resource"]["droppedAttributesCount"], 0);
  EXPECT_EQ(*attribute(resource, "service.name"), (Json{{"stringValue", "LogApp"}}));
  EXPECT_EQ(*attribute(resource, "service.version"), (Json{{"stringValue", "2.0 (200)"}}));
  EXPECT_EQ(*attribute(resource, "http.user_agent"), (Json{{"stringValue", "TidewellTest/1.0"}}));
  EXPECT_EQ(*attribute(resource, "device.model.identifier"),
            (Json{{"stringValue", "Tidewell Test Machine"}}));
  EXPECT_EQ(*attribute(resource, "tidewell.otel.access.type"), (Json{{"intValue", 3}}));
  EXPECT_EQ(*attribute(resource, "tidewell.tenant.key"), (Json{{"stringValue", "tenant-key"}}));
  EXPECT_EQ(resource.size(), 11u);
  const Json& library = resourceLog["instrumentationLibraryLogs"][0];
  EXPECT_EQ(library["instrumentationLibrary"]["version"], "6.1.1");
  ASSERT_EQ(library["logs"].size(), 3u);
  EXPECT_EQ(library["logs"][2]["body"]["stringValue"], "otlp2");
  EXPECT_EQ(library["logs"][0]["severityText"], "general");
}

TEST_F(TWVreloOtlpOutputTest, ACachedKeyAnswered401IsRenewedOnceAndTheSamePayloadSentAgain) {
  defaults_.setString(kKey, server_->loggerApiKey());
  server_->faults().set(kLogsPath, DevFault::withStatus(401).only(1));
  log(2);
  flushAndWait();
  const auto posts = server_->requests().forPath(kLogsPath);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, posts[1].body);
  EXPECT_EQ(server_->requests().forPath(kSettingsPath).size(), 1u);
  EXPECT_EQ(defaults_.stringForKey(kKey), server_->loggerApiKey());
}

TEST_F(TWVreloOtlpOutputTest, AStaleKeyIsReplacedAndANewKeyRejectedFailsAfterTwoRequests) {
  defaults_.setString(kKey, "stale-key");  // the server answers a wrong key with 403
  server_->faults().set(kLogsPath, DevFault::withStatus(403).only(2));
  log(1);
  flushAndWait();
  EXPECT_EQ(server_->requests().forPath(kLogsPath).size(), 2u);
  EXPECT_FALSE(defaults_.stringForKey(kKey).has_value());  // the rejected new key is discarded
  // The base rule retries the chunk two seconds later, with a fresh key, and it goes.
  flushAndWait();
  EXPECT_EQ(server_->requests().forPath(kLogsPath).size(), 3u);
  EXPECT_EQ(server_->requests().forPath(kSettingsPath).size(), 2u);
}

TEST_F(TWVreloOtlpOutputTest, AServerErrorFailsTheWriteAndKeepsTheKey) {
  defaults_.setString(kKey, server_->loggerApiKey());
  server_->faults().set(kLogsPath, DevFault::withStatus(500).only(1));
  log(1);
  flushAndWait();
  EXPECT_EQ(server_->requests().forPath(kLogsPath).size(), 1u);
  EXPECT_EQ(defaults_.stringForKey(kKey), server_->loggerApiKey());
  EXPECT_EQ(server_->requests().forPath(kSettingsPath).size(), 0u);
}

}  // namespace
}  // namespace tw
