// With the three OTLP keys configured the same calls go to "v1/logs" as OTLP/JSON, authorised by
// a key from "moduleservices/clientsettingsinfo" and renewed after a 401. One scenario per binary:
// the shared logger exists once per process.
#include <gtest/gtest.h>

#include "logging/TWLogger.h"
#include "logging/TWOTLPApiKeyManager.h"
#include "platform/UserDefaults.h"
#include "tests/logging/LoggingContainer.h"
#include "tests/logging/LoggingTestSupport.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw {
namespace {

using std::chrono::seconds;

constexpr const char* kLogsPath = "/LogApp/v1/logs";
constexpr const char* kSettingsPath = "/LogApp/moduleservices/clientsettingsinfo";

TEST(LoggingOtlpEndToEnd, NativeAndPageLogsReachTheOtlpEndpointWithARenewedKey) {
  testing::MainLoopFixture main;
  TempFileLocations locations;
  TestDevServer server;
  auto container = testing::startLoggingContainer(
      main, server, "com.tidewell.otlptest",
      Json{{"tidewell.app.key", "A"}, {"tidewell.env.key", "E"}, {"tidewell.tenant.key", "T"}});
  TWLogger* logger = TWLogger::sharedInstance();
  ASSERT_NE(logger, nullptr);

  logger->logDebug("native debug", "Native");
  logger->logInfo("native info", "Native");
  logger->logError("native error", "Native", std::nullopt, std::string("at main()"));
  container->exec("TWLoggerPlugin", "v2LogInfo", {{{"message", "page info"}, {"source", "Page"}}});
  main.loop().advance(seconds(15));
  main.runUntil([&] { return testing::requestsTo(server, kLogsPath).size() == 1; }, "the first post");
  auto records = testing::receivedRecords(server, kLogsPath);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["body"]["stringValue"], "native info");
  EXPECT_EQ(records[1]["severityNumber"], 17);
  EXPECT_EQ(records[2]["body"]["stringValue"], "page info");
  EXPECT_EQ(testing::requestsTo(server, kLogsPath)[0].header("api-key"), server->loggerApiKey());
  EXPECT_EQ(testing::requestsTo(server, kSettingsPath).size(), 1u);
  // The output and the key manager make their sessions from the plug-in's configuration.
  EXPECT_EQ(testing::requestsTo(server, kLogsPath)[0].header(testing::kLoggingSessionHeader), "given");
  EXPECT_EQ(testing::requestsTo(server, kSettingsPath)[0].header(testing::kLoggingSessionHeader), "given");
  const auto payload = Json::parse(testing::requestsTo(server, kLogsPath)[0].body);
  EXPECT_TRUE(payload["resourceLogs"][0]["resource"]["attributes"].is_array());

  // The server rotates the key: the cached one is answered 401 once, a new one is fetched and
  // the same payload posted again.
  server->setLoggerApiKey("rotated-key");
  server->faults().set(kLogsPath, DevFault::withStatus(401).only(1));
  logger->logWarning("after rotation", "Native");
  main.loop().advance(seconds(15));
  main.runUntil([&] { return testing::requestsTo(server, kLogsPath).size() == 3; }, "the renewed post");
  const auto posts = testing::requestsTo(server, kLogsPath);
  EXPECT_EQ(posts[1].body, posts[2].body);
  EXPECT_EQ(posts[2].header("api-key"), "rotated-key");
  EXPECT_EQ(testing::requestsTo(server, kSettingsPath).size(), 2u);
  main.runUntil(
      [&] {
        return UserDefaults::standard().stringForKey(TWOTLPApiKeyManager::kApiKeyDefaultsKey) ==
               "rotated-key";
      },
      "the stored key");
}

}  // namespace
}  // namespace tw
