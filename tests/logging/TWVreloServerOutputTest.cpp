#include <gtest/gtest.h>

#include "device/TWDeviceInfo.h"
#include "logging/TWLoggerPlugin.h"
#include "logging/TWVreloFilter.h"
#include "logging/TWVreloLogger.h"
#include "logging/TWVreloServerOutput.h"
#include "logging/pipeline/VRLBufferedOutputNotifications.h"
#include "platform/net/CookieStore.h"
#include "tests/logging/LoggingTestSupport.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw {
namespace {

using std::chrono::seconds;

constexpr const char* kApp = "LogApp";
constexpr const char* kLogPath = "/LogApp/moduleservices/log";
constexpr const char* kPingPath = "/LogApp/moduleservices/ping";

TEST(TWVreloServerOutputRules, RetryTimeAndLogUrl) {
  EXPECT_EQ(TWVreloServerOutput::getRestAPIUrlWithHostname("h", "app", 1500),
            "https://h/app/moduleservices/log?clientTimeInMillis=1500");
}

class TWVreloServerOutputTest : public ::testing::Test {
 protected:
  TWVreloServerOutputTest() : hostname_("app.test:" + std::to_string(server_->port())) {}

  // The server output of the default configuration (ten logs, five seconds), on the test's store.
  void build() {
    output_ = nullptr;
    logger_.reset();
    auto deviceInfo = TWLoggerPlugin::getDeviceInfoInstance();
    VRLLoggerConfiguration configuration;
    configuration.logStore = std::make_unique<VRLLogStore>(store_.path() / "logs.db");
    configuration.filterSettings.push_back(VRLFilterSetting::initWithFilter<TWVreloFilter>(
        "twlogger.**", {{"kPlatformVersion", false}, {"kDeviceInfo", deviceInfo}}));
    configuration.outputSettings.push_back(VRLOutputSetting::initWithOutput<TWVreloServerOutput>(
        "twlogger.server.1", {{"BufferedOutputFlushInterval", 5},
                              {"BufferedOutputLogLimit", 10},
                              {"BufferedOutputMaxRetryCount", 0},
                              {"Hostname", hostname_},
                              {"ApplicationUrl", std::string(kApp)},
                              {"kDeviceInfo", deviceInfo}}));
    logger_ = std::make_unique<VRLLogger>(std::move(configuration));
    output_ = &dynamic_cast<TWVreloServerOutput&>(*logger_->outputs().begin()->second);
    tries_ = std::make_unique<testing::NotificationCounter>(VRLBufferedOutputDidTryWriteChunkNotification,
                                                            output_);
    settle();
  }

  void log(int count, const std::string& prefix = "log") {
    for (int i = 0; i < count; ++i) {
      logger_->postLog(testing::infoRecord(prefix + std::to_string(i)), "twlogger.server.1");
    }
    settle();
  }

  // Lets store work finish (its completions arrive as posts).
  void settle() {
    bool done = false;
    logger_->logStore().retrieveLogsForOutput(*output_, [&](std::vector<VRLLog>) { done = true; });
    main_.runUntil([&] { return done; }, "the store");
  }

  size_t storedCount() {
    std::optional<size_t> count;
    logger_->logStore().retrieveLogsForOutput(*output_,
                                              [&](std::vector<VRLLog> logs) { count = logs.size(); });
    main_.runUntil([&] { return count.has_value(); }, "stored logs");
    return *count;
  }

  // Moves the virtual clock to the next timer and fires it.
  void fireNextTimer() {
    const auto next = main_.loop().nextTimerDeadline();
    ASSERT_TRUE(next.has_value()) << "no timer pending";
    main_.loop().advance(*next - main_.loop().clock().now());
  }

  // Fires the next timer, which sends a log request, and waits until the output has handled the
  // answer (and the store its consequence).
  void fireNextTimerAndWaitForLogAnswer() {
    const int before = tries_->count();
    fireNextTimer();
    main_.runUntil([&] { return tries_->count() > before; }, "the log answer");
    settle();
  }

  // Fires the ping timer and waits until the answer armed the next timer (ping or flush).
  void fireNextTimerAndWaitForPingAnswer() {
    fireNextTimer();
    main_.runUntil([&] { return main_.loop().pendingTimerCount() > 0; }, "the ping answer");
  }

  double nextTimerIn() {
    const auto next = main_.loop().nextTimerDeadline();
    return next ? std::chrono::duration<double>(*next - main_.loop().clock().now()).count() : -1;
  }

  testing::MainLoopFixture main_;
  TempFileLocations locations_;
  TestDevServer server_;
  TempDir store_;
  std::string hostname_;
  std::unique_ptr<VRLLogger> logger_;
  TWVreloServerOutput* output_ = nullptr;
  std::unique_ptr<testing::NotificationCounter> tries_;
};

TEST_F(TWVreloServerOutputTest, RetryTimeGrowsByHalfEachFailure) {
  build();
  const std::pair<int64_t, double> cases[] = {{0, 6},     {1, 6.5},     {2, 7.25},
                                              {3, 8.375}, {4, 10.0625}, {5, 12.59375}};
  for (const auto& [n, secondsExpected] : cases) {
    EXPECT_DOUBLE_EQ(output_->calculateRetryTime(n), secondsExpected) << n;
  }
  EXPECT_NEAR(output_->calculateRetryTime(20), 3330.2561, 1e-3);
  EXPECT_EQ(output_->calculateRetryTime(25), output_->calculateRetryTime(20));
}

TEST_F(TWVreloServerOutputTest, SendsBrumeRecordsWithOnlyTheCookiesOfTheLogUrl) {
  auto cookies = CookieStore::makeInMemory();
  CookieStore::setShared(cookies);
  cookies->setCookie({"session", "s1", "app.test", "/", -1, true, false});
  cookies->setCookie({"tracker", "t9", "other.test", "/", -1, true, false});
  build();
  log(3);
  EXPECT_EQ(nextTimerIn(), 6);  // 1.5^0 + 5 seconds
  fireNextTimerAndWaitForLogAnswer();
  EXPECT_EQ(storedCount(), 0u);

  const auto requests = testing::requestsTo(server_, kLogPath);
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.query.rfind("clientTimeInMillis=", 0), 0u);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("tidewell-device-uuid"), TWLoggerPlugin::getDeviceInfoInstance()->getDeviceUUID());
  EXPECT_EQ(request.header("Cookie"), "session=s1");  // never the other site's cookie
  const auto records = testing::receivedRecords(server_, kLogPath);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["message"], "log0");
  EXPECT_EQ(records[0]["logType"], "general");
  EXPECT_EQ(records[0]["moduleName"], "Test");
  CookieStore::setShared(CookieStore::makeInMemory());
}

TEST_F(TWVreloServerOutputTest, FiveFailuresEnterThePingPhaseAndAGoodPingResumes) {
  server_->faults().set(kLogPath, DevFault::withStatus(500).only(5));
  server_->faults().set(kPingPath, DevFault::withStatus(503).only(2));
  build();
  log(12);
  const double expected[] = {6, 6.5, 7.25, 8.375, 10.0625};
  for (size_t attempt = 0; attempt < 5; ++attempt) {
    EXPECT_DOUBLE_EQ(nextTimerIn(), expected[attempt]) << attempt;
    fireNextTimerAndWaitForLogAnswer();
  }
  EXPECT_EQ(output_->retryCount(), 5);
  EXPECT_TRUE(output_->reachedRetryLimit());
  EXPECT_EQ(nextTimerIn(), 6);  // the ping timer
  EXPECT_EQ(output_->buffer().size(), 12u);
  EXPECT_EQ(storedCount(), 12u);

  // Two failing pings at growing intervals, no log request meanwhile.
  fireNextTimerAndWaitForPingAnswer();
  EXPECT_EQ(output_->pingRequestRetryCount(), 1);
  EXPECT_DOUBLE_EQ(nextTimerIn(), 6.5);
  fireNextTimerAndWaitForPingAnswer();
  EXPECT_DOUBLE_EQ(nextTimerIn(), 7.25);
  fireNextTimerAndWaitForPingAnswer();
  EXPECT_EQ(testing::requestsTo(server_, kPingPath).size(), 3u);
  EXPECT_EQ(testing::requestsTo(server_, kLogPath).size(), 5u);
  EXPECT_EQ(output_->pingRequestRetryCount(), 0);
  EXPECT_EQ(nextTimerIn(), 6);

  // Twelve waiting logs go out as ten and two on two ticks.
  fireNextTimerAndWaitForLogAnswer();
  EXPECT_EQ(storedCount(), 2u);
  fireNextTimerAndWaitForLogAnswer();
  EXPECT_EQ(storedCount(), 0u);
  const auto requests = testing::requestsTo(server_, kLogPath);
  EXPECT_EQ(Json::parse(requests[5].body).size(), 10u);
  EXPECT_EQ(Json::parse(requests[6].body).size(), 2u);
}

TEST_F(TWVreloServerOutputTest, AnAnswerOtherThan200FailsAndKeepsTheLogs) {
  for (int status : {204, 401, 500}) {
    server_->requests().clear();
    server_->faults().set(kLogPath, DevFault::withStatus(status).only(1));
    build();
    log(2);
    fireNextTimerAndWaitForLogAnswer();
    EXPECT_EQ(output_->retryCount(), 1) << status;
    EXPECT_EQ(output_->buffer().size(), 2u) << status;
    EXPECT_EQ(storedCount(), 2u) << status;
    fireNextTimerAndWaitForLogAnswer();
    EXPECT_EQ(storedCount(), 0u) << status;
  }
}

TEST_F(TWVreloServerOutputTest, AHangingServerKeepsTheLogsUntilItAnswers) {
  server_->faults().set(kLogPath, DevFault::delayed(std::chrono::minutes(10)).only(1));
  build();
  log(2);
  main_.loop().advance(seconds(6));
  main_.runUntil([&] { return testing::requestsTo(server_, kLogPath).size() == 1; }, "the hanging request");
  log(1, "meanwhile");
  EXPECT_EQ(storedCount(), 3u);
  server_->releaseDelayed();  // the server finally answers
  main_.runUntil([&] { return tries_->count() == 1; }, "the late answer");
  EXPECT_EQ(storedCount(), 1u);  // only the log made meanwhile waits
  EXPECT_EQ(output_->buffer().size(), 1u);
}

TEST_F(TWVreloServerOutputTest, OfflineEmptiesTheBufferAndOnlineReloadsAndSendsAtOnce) {
  build();
  log(3);
  NotificationCenter::defaultCenter().post(
      {"TWNetworkChangedNotification", nullptr, Json{{"netWorkStatus", "netWorkOffline"}}});
  EXPECT_TRUE(output_->buffer().empty());
  EXPECT_EQ(storedCount(), 3u);
  NotificationCenter::defaultCenter().post(
      {"TWNetworkChangedNotification", nullptr, Json{{"netWorkStatus", "other"}}});
  NotificationCenter::defaultCenter().post(
      {"TWNetworkChangedNotification", nullptr, Json{{"netWorkStatus", "netWorkOnline"}}});
  main_.runUntil([&] { return testing::requestsTo(server_, kLogPath).size() == 1; }, "the first chunk");
  main_.runUntil([&] { return storedCount() == 0; }, "the removal");
  EXPECT_EQ(testing::receivedRecords(server_, kLogPath).size(), 3u);
}

TEST_F(TWVreloServerOutputTest, AStartWith1500StoredLogsKeepsAndSendsTheFirst1000) {
  build();
  output_->suspend();  // store only, send nothing
  log(1500);
  EXPECT_EQ(storedCount(), 1500u);
  build();  // a restart on the same store
  main_.runUntil([&] { return testing::requestsTo(server_, kLogPath).size() == 1; }, "the first chunk");
  settle();
  EXPECT_EQ(output_->buffer().size() + 10, 1000u);
  main_.runUntil([&] { return storedCount() == 990; }, "the cap and the first chunk's removal");
  EXPECT_EQ(testing::receivedRecords(server_, kLogPath)[0]["message"], "log0");
}

}  // namespace
}  // namespace tw
