/*
 * Drives the server output, which posts JSON arrays of records to the app's moduleservices/log
 * path, through a real logger and store against a local test server on a virtual clock. The
 * fixture's build sets chunks of ten logs, a five-second flush interval and maxRetryCount 0. Its
 * helpers fire one timer at a time and then wait either for the try-write notification and the
 * store's follow-up, or for the timer that a ping answer arms. Tests cover the retry back-off, the
 * ping phase after five failures, network notifications, restarts on the same store and the store
 * bound.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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

// The log URL is https, then the hostname, the application path and moduleservices/log, with the
// client time in milliseconds as the query.
TEST(TWVreloServerOutputRules, RetryTimeAndLogUrl) {
  EXPECT_EQ(TWVreloServerOutput::getRestAPIUrlWithHostname("h", "app", 1500),
            "https://h/app/moduleservices/log?clientTimeInMillis=1500");
}

class TWVreloServerOutputTest : public ::testing::Test {
 protected:
  // hostname_ reads server_, which is declared before it and so is constructed first.
  TWVreloServerOutputTest() : hostname_("app.test:" + std::to_string(server_->port())) {}

  // The server output of the default configuration (ten logs, five seconds), on the test's store.
  void build(std::optional<uint64_t> maxStoredLogs = std::nullopt) {
    output_ = nullptr;
    logger_.reset();
    auto deviceInfo = TWLoggerPlugin::getDeviceInfoInstance();
    VRLLoggerConfiguration configuration;
    configuration.logStore = std::make_unique<VRLLogStore>(store_.path() / "logs.db");
    configuration.filterSettings.push_back(
        VRLFilterSetting::initWithFilter<TWVreloFilter>("twlogger.**", deviceInfo, false));
    TWVreloServerOutputOptions options;
    options.hostname = hostname_;
    options.applicationUrl = kApp;
    options.deviceInfo = deviceInfo;
    options.sessionConfiguration = sessionConfiguration_;
    options.buffered.flushInterval = 5;
    options.buffered.logLimit = 10;
    options.buffered.maxRetryCount = 0;
    if (maxStoredLogs) {
      options.buffered.storeLimits.maxLogs = *maxStoredLogs;
    }
    configuration.outputSettings.push_back(
        VRLOutputSetting::initWithOutput<TWVreloServerOutput>("twlogger.server.1", std::move(options)));
    logger_ = std::make_unique<VRLLogger>(std::move(configuration));
    output_ = &dynamic_cast<TWVreloServerOutput&>(*logger_->outputs().begin()->second);
    // Counts this output's try-write notifications; fireNextTimerAndWaitForLogAnswer waits for the
    // count to grow.
    tries_ = std::make_unique<testing::NotificationCounter>(VRLBufferedOutputDidTryWriteChunkNotification,
                                                            output_);
    // The test starts only once the store has answered for the new output.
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
    // A retrieve for this output is queued and the main loop runs until its callback sets done;
    // the logs it returns are ignored.
    bool done = false;
    logger_->logStore().retrieveLogsForOutput(*output_, [&](std::vector<VRLLog>) { done = true; });
    main_.runUntil([&] { return done; }, "the store");
  }

  size_t storedCount() { return testing::storedCount(main_, logger_->logStore(), *output_); }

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
    // A ping answer counts as handled once a timer is pending again, either for the next ping or
    // for the flush after a good ping.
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
  URLSessionConfigurationSource sessionConfiguration_;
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
  // The growth stops at the back-off cap of five minutes (1.5^20 + 5 would be about 3330 s).
  EXPECT_DOUBLE_EQ(output_->calculateRetryTime(14), std::pow(1.5, 14) + 5);
  EXPECT_EQ(output_->calculateRetryTime(20), 300);
  EXPECT_EQ(output_->calculateRetryTime(25), 300);
}

// Only the cookie whose domain matches the log URL's host, app.test, goes out; the one for
// other.test is held back. The User-Agent comes from sessionConfiguration_, which is set before
// build reads it.
TEST_F(TWVreloServerOutputTest, SendsBrumeRecordsWithOnlyTheCookiesOfTheLogUrl) {
  auto cookies = CookieStore::makeInMemory();
  CookieStore::setShared(cookies);
  cookies->setCookie({"session", "s1", "app.test", "/", -1, true, false});
  cookies->setCookie({"tracker", "t9", "other.test", "/", -1, true, false});
  sessionConfiguration_ = [] {
    URLSessionConfiguration configuration;
    configuration.additionalHeaders = {{"User-Agent", "Given/1"}};
    return configuration;
  };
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
  EXPECT_EQ(request.header("Cookie"), "session=s1");   // never the other site's cookie
  EXPECT_EQ(request.header("User-Agent"), "Given/1");  // the session is made from the given configuration
  const auto records = testing::receivedRecords(server_, kLogPath);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["message"], "log0");
  EXPECT_EQ(records[0]["logType"], "general");
  EXPECT_EQ(records[0]["moduleName"], "Test");
  // A fresh shared cookie store, so these cookies do not reach later tests.
  CookieStore::setShared(CookieStore::makeInMemory());
}

// Five 500s at 6, 6.5, 7.25, 8.375 and 10.0625 seconds reach the retry limit while the twelve logs
// stay buffered and stored. Pinging then starts at 6 seconds, two 503 pings back off the same way,
// and the third ping succeeds, resets the ping count and arms a log flush 6 seconds later.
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
  // With logLimit 10, requests[5] and requests[6] are the first two after the five failures,
  // holding ten logs and then two.
  EXPECT_EQ(Json::parse(requests[5].body).size(), 10u);
  EXPECT_EQ(Json::parse(requests[6].body).size(), 2u);
}

// A 204 fails like a 401 or a 500: one retry is counted, both logs stay in buffer and store, and
// the next attempt delivers them.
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

// Advancing six seconds fires the send, which hangs until releaseDelayed. A log posted meanwhile
// joins the two in flight in the store; once the late answer arrives, only the two that were sent
// leave, so 3 − 2 = 1 remains in store and buffer.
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

// Offline empties the in-memory buffer but keeps the three logs in the store; an unrecognised
// status is posted before online, and online reloads the logs and sends them.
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

// While suspended the output only stores, here 1500 logs. The rebuild on the same logs.db sends
// log0 to log999 and ends with an empty store, so the later 500 are not kept.
TEST_F(TWVreloServerOutputTest, AStartWith1500StoredLogsKeepsAndSendsTheFirst1000) {
  build();
  output_->suspend();  // store only, send nothing
  log(1500);
  EXPECT_EQ(storedCount(), 1500u);
  build();  // a restart on the same store: the first chunk at once, the rest back to back
  main_.runUntil([&] { return storedCount() == 0; }, "the kept logs all sent");
  const auto records = testing::receivedRecords(server_, kLogPath);
  ASSERT_EQ(records.size(), 1000u);
  EXPECT_EQ(records.front()["message"], "log0");
  EXPECT_EQ(records.back()["message"], "log999");
}

// With both log and ping paths answering 404, three log answers stop sending and no ping is ever
// made; three virtual hours later there are still three posts, and the five logs wait in the store
// until the next build sends them once the faults are cleared.
TEST_F(TWVreloServerOutputTest, AStaticHostsMissingLogAndPingEndpointsStopSendingUntilTheNextStart) {
  server_->faults().set(kLogPath, DevFault::withStatus(404));
  server_->faults().set(kPingPath, DevFault::withStatus(404));
  build();
  log(3);
  for (int attempt = 0; attempt < 3; ++attempt) {
    fireNextTimerAndWaitForLogAnswer();
  }
  EXPECT_TRUE(output_->sendingStopped());
  log(2, "later");
  main_.loop().advance(std::chrono::hours(3));
  main_.loop().runUntilIdle();
  EXPECT_EQ(testing::requestsTo(server_, kLogPath).size(), 3u);
  EXPECT_TRUE(testing::requestsTo(server_, kPingPath).empty());
  EXPECT_EQ(storedCount(), 5u);  // nothing lost: the next start sends them

  server_->faults().clear();
  server_->requests().clear();
  build();
  main_.runUntil([&] { return storedCount() == 0; }, "the next start's sending");
  EXPECT_EQ(testing::receivedRecords(server_, kLogPath).size(), 5u);
}

// Both paths drop the connection. Each loop turn fires a timer and waits for a new request and a
// newly pending timer. Each failure message appears once in three hours, log posts stop after the
// five retries, and pings back off to one every 300 seconds.
TEST_F(TWVreloServerOutputTest, AnUnreachableServerIsReportedOnceAndAskedLessAndLessOften) {
  server_->faults().set(kLogPath, DevFault::dropped());
  server_->faults().set(kPingPath, DevFault::dropped());
  build();
  log(3);
  ::testing::internal::CaptureStderr();
  // Three hours of virtual time: the requests thin out to one every five minutes.
  const auto until = main_.loop().clock().now() + std::chrono::hours(3);
  while (main_.loop().clock().now() < until) {
    const size_t before = server_->requests().count();
    fireNextTimer();
    main_.runUntil(
        [&] { return server_->requests().count() > before && main_.loop().pendingTimerCount() > 0; },
        "the next attempt");
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::occurrences(said, "Failed sending logs to Keelhouse API"), 1u) << said;
  EXPECT_EQ(testing::occurrences(said, "Failed requesting ping"), 1u) << said;
  EXPECT_EQ(testing::occurrences(said, "A ping request will be sent"), 1u) << said;
  EXPECT_EQ(testing::requestsTo(server_, kLogPath).size(), 5u);
  // Pings at 6, 6.5, 7.25, ... seconds, then one every five minutes: about fifty in three hours,
  // where a retry every 7 to 10 seconds would have made over a thousand.
  EXPECT_LT(server_->requests().count(), 60u);
  EXPECT_EQ(nextTimerIn(), 300);
}

// Log posts always fail while pings succeed, so each cycle is one good ping and one failing log
// post, after which the output is at the retry limit again and the next ping wait is recorded. The
// waits never shrink, grow after the first cycle and reach the 300-second cap by the twentieth.
// Once the fault is cleared, a ping and a log post empty the store and reset the retry count.
TEST_F(TWVreloServerOutputTest, AServerThatAnswersPingsButNotLogsIsAskedLessAndLessOften) {
  server_->faults().set(kLogPath, DevFault::withStatus(500));
  build();
  log(3);
  for (int i = 0; i < 5; ++i) {
    fireNextTimerAndWaitForLogAnswer();
  }
  ASSERT_TRUE(output_->reachedRetryLimit());
  // Each good ping lets one log request through; when it fails, pinging resumes at once, one step
  // slower than the last time, instead of five more log requests from six seconds on.
  std::vector<double> waits;
  for (int cycle = 0; cycle < 20; ++cycle) {
    fireNextTimerAndWaitForPingAnswer();
    fireNextTimerAndWaitForLogAnswer();
    ASSERT_TRUE(output_->reachedRetryLimit()) << cycle;
    waits.push_back(nextTimerIn());
  }
  EXPECT_EQ(testing::requestsTo(server_, kLogPath).size(), 5u + 20u);
  EXPECT_TRUE(std::is_sorted(waits.begin(), waits.end()));
  EXPECT_GT(waits[1], waits[0]);
  EXPECT_EQ(waits.back(), 300);

  server_->faults().clear();
  fireNextTimerAndWaitForPingAnswer();
  fireNextTimerAndWaitForLogAnswer();
  EXPECT_EQ(storedCount(), 0u);
  EXPECT_EQ(output_->retryCount(), 0);
}

// build(10000) bounds the store, and 20000 warnings are posted while sends are dropped; the buffer
// never holds more than 10000. The store keeps warnings 10001 to 19999, which is 9999 logs, plus a
// last record reporting the 10001 dropped ones, warnings 0 to 10000: 9999 + 1 = 10000.
TEST_F(TWVreloServerOutputTest, AnUnreachableServerKeepsTheStoreAtItsBoundWithACountOfTheDropped) {
  server_->faults().set(kLogPath, DevFault::dropped());
  build(10000);
  size_t mostWaiting = 0;
  for (int i = 0; i < 20000; ++i) {
    logger_->postLog(testing::infoRecord("warning " + std::to_string(i), TWLogLevel::Warning),
                     "twlogger.server.1");
    mostWaiting = std::max(mostWaiting, output_->buffer().size());
  }
  EXPECT_LE(mostWaiting, 10000u);  // memory stays flat while the burst is written
  settle();
  std::vector<VRLLog> kept;
  logger_->logStore().retrieveLogsForOutput(*output_,
                                            [&](std::vector<VRLLog> logs) { kept = std::move(logs); });
  main_.runUntil([&] { return !kept.empty(); }, "stored logs");
  ASSERT_EQ(kept.size(), 10000u);
  EXPECT_EQ(output_->buffer().size(), 10000u);  // what waits in memory is bounded too
  const Json record = kept.back().userInfo();
  EXPECT_EQ(record["message"], "10001 logs were dropped: the store was full");
  EXPECT_EQ(record["moduleName"], "TWLogger");
  EXPECT_EQ(record["extra"]["tidewell.logs.dropped"], 10001);
  EXPECT_EQ(kept.front().userInfo()["message"], "warning 10001");
  EXPECT_EQ(kept[kept.size() - 2].userInfo()["message"], "warning 19999");
}

}  // namespace
}  // namespace tw
