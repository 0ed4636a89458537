// Native and page log calls through the whole subsystem: the logger plug-in in a headless
// container, the default configuration, the real store and the dev server over HTTPS. The shared
// logger exists once per process, so this binary holds one scenario.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "device/TWDeviceInfo.h"
#include "logging/TWLogger.h"
#include "logging/pipeline/VRLBufferedOutputNotifications.h"
#include "tests/logging/LoggingContainer.h"
#include "tests/logging/LoggingTestSupport.h"
#include "tests/test_util/ScriptableReachability.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw {
namespace {

using std::chrono::seconds;

constexpr const char* kLogPath = "/LogApp/moduleservices/log";

TEST(LoggingEndToEnd, NativeAndPageLogsReachTheServerInTheBrumeFormat) {
  testing::MainLoopFixture main;
  TempFileLocations locations;
  TestDevServer server;
  auto reachability = std::make_shared<ScriptableReachability>();
  Reachability::setCurrent(reachability);

  auto container = testing::startLoggingContainer(main, server, "com.tidewell.logtest", Json::object(),
                                                  /*withNetworkStatus=*/true);
  TWLogger* logger = TWLogger::sharedInstance();
  ASSERT_NE(logger, nullptr);

  ::testing::internal::CaptureStderr();
  logger->logTrace("native trace", "Native");
  logger->logDebug("native debug", "Native");
  logger->logInfo("native info", "Native", Json{{"step", 1}});
  logger->logWarning("native warning", "Native");
  logger->logError("native error", "Native", Json{{"DeviceModel", "forged"}, {"order", 7}},
                   std::string("at main()"));
  logger->logFatal("native fatal", "Native");
  const auto info = container->exec("TWLoggerPlugin", "logInfo", {"page info", "Page"});
  const auto debug = container->exec("TWLoggerPlugin", "logDebug", {"page debug", "Page"});
  const auto oneArgument = container->exec("TWLoggerPlugin", "logInfo", {"lonely"});
  const auto ready = container->exec("TWLoggerPlugin", "deviceReady");
  const auto v2Error = container->exec("TWLoggerPlugin", "v2LogError",
                                       {{{"message", "page error"},
                                         {"source", "Page"},
                                         {"stack", "at click()"},
                                         {"attributes", {{"k", "v"}}}}});
  const auto v2Warning =
      container->exec("TWLoggerPlugin", "v2LogWarning", {{{"message", 42}, {"source", "Page"}}});
  main.loop().runUntilIdle();
  const std::string console = ::testing::internal::GetCapturedStderr();

  // The console sees every level; the page's answers are OK except where none is due.
  for (const char* line :
       {"native trace", "native debug", "native error : at main()", "page debug", "page error"}) {
    EXPECT_NE(console.find(line), std::string::npos) << line;
  }
  for (const auto& id : {info, debug, v2Error, v2Warning}) {
    ASSERT_TRUE(container->lastResult(id).has_value()) << id;
    EXPECT_EQ(container->lastResult(id)->status, BridgeResult::Status::Ok);
  }
  EXPECT_TRUE(container->results(oneArgument).empty());
  EXPECT_TRUE(container->results(ready).empty());

  // Levels info to fatal reach the server, in one request of the next tick (six seconds).
  main.loop().advance(seconds(6));
  main.runUntil([&] { return testing::receivedRecords(server, kLogPath).size() >= 6; }, "the records");
  const auto records = testing::receivedRecords(server, kLogPath);
  // The output makes its session from the plug-in's configuration.
  EXPECT_EQ(testing::requestsTo(server, kLogPath)[0].header(testing::kLoggingSessionHeader), "given");
  std::vector<std::string> messages;
  for (const Json& record : records) {
    messages.push_back(record["message"]);
    EXPECT_EQ(record.size(), 6u);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"native info", "native warning", "native error",
                                                "native fatal", "page info", "page error", "42"}));
  const Json& error = records[2];
  EXPECT_EQ(error["logType"], "error");
  EXPECT_EQ(error["stack"], "at main()");
  EXPECT_EQ(error["extra"]["order"], 7);
  EXPECT_NE(error["extra"]["DeviceModel"], "forged");  // the device information wins
  EXPECT_EQ(error["extra"]["DeviceUUID"], TWLoggerPlugin::getDeviceInfoInstance()->getDeviceUUID());
  EXPECT_EQ(error["extra"]["NetworkStatus"], "Online");
  EXPECT_EQ(records[5]["extra"]["k"], "v");
  EXPECT_EQ(records[1]["extra"], Json::object());  // no device information below error
  EXPECT_EQ(records[0]["extra"], (Json{{"step", 1}}));

  // Offline (as the network-information service sees it): writes fail without a request and the
  // logs wait; back online they go.
  const size_t requestsBefore = testing::requestsTo(server, kLogPath).size();
  reachability->set(ConnectionType::None);
  main.loop().runUntilIdle();
  logger->logInfo("while offline", "Native");
  main.loop().advance(seconds(6));
  main.loop().runUntilIdle();
  EXPECT_EQ(testing::requestsTo(server, kLogPath).size(), requestsBefore);
  reachability->set(ConnectionType::Wifi);
  main.loop().runUntilIdle();
  // The wait is the back-off of the failures seen offline; how many there were depends on when
  // the first batch's answer came in, so the clock moves a second at a time.
  const auto sent = [&] { return testing::requestsTo(server, kLogPath).size() > requestsBefore; };
  for (int second = 0; second < 60 && !sent(); ++second) {
    main.loop().advance(seconds(1));
    main.loop().runUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  main.runUntil(sent, "the offline log");
  EXPECT_EQ(testing::receivedRecords(server, kLogPath).back()["message"], "while offline");
}

}  // namespace
}  // namespace tw
