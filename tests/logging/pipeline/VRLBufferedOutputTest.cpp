#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <thread>

#include "logging/pipeline/VRLBufferedOutput.h"
#include "logging/pipeline/VRLBufferedOutputNotifications.h"
#include "logging/pipeline/VRLLogger.h"
#include "tests/logging/pipeline/PipelineTestSupport.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

using std::chrono::seconds;

VRLWriteResult fails() { return VRLWriteResult::failed("scripted failure"); }
VRLWriteResult sends() { return VRLWriteResult::sent(); }

// Records each write attempt and answers with the scripted outcome (success when the script is
// empty), optionally from another thread as an HTTP client would.
class ScriptedOutput : public VRLBufferedOutput {
 public:
  using VRLBufferedOutput::VRLBufferedOutput;
  std::string typeName() const override { return type; }

  void writeChunk(const VRLBufferedOutputChunk& chunk, WriteCompletion completion) override {
    std::vector<std::string> texts;
    for (const VRLLog& log : chunk.logs()) {
      texts.push_back(log.userInfo().value("text", log.identifier()));
    }
    attempts.push_back(texts);
    attemptTimes.push_back(RunLoop::main().clock().now());
    if (holdAnswers) {
      held.push_back(std::move(completion));
      return;
    }
    VRLWriteResult result = sends();
    if (!script.empty()) {
      result = script.front();
      script.pop_front();
    } else if (alwaysFail) {
      result = fails();
    }
    if (answerFromThread) {
      std::thread([completion, result] { completion(result); }).detach();
    } else {
      completion(result);
    }
  }

  std::string type = "ScriptedOutput";
  std::deque<VRLWriteResult> script;
  bool alwaysFail = false;
  bool answerFromThread = false;
  bool holdAnswers = false;
  std::vector<WriteCompletion> held;
  std::vector<std::vector<std::string>> attempts;
  std::vector<TimePoint> attemptTimes;
};

// The default options with the store bounded to logs logs and bytes bytes (0: unbounded).
VRLBufferedOutputOptions keepingAtMost(uint64_t logs,
                                       uint64_t bytes = VRLBufferedOutputOptions{}.storeLimits.maxBytes) {
  VRLBufferedOutputOptions options;
  options.storeLimits = {logs, bytes};
  return options;
}

class VRLBufferedOutputTest : public ::testing::Test {
 protected:
  // A pipeline with one ScriptedOutput (pattern "out") on the test's store file.
  void build(const VRLBufferedOutputOptions& options = {}, const std::string& type = "ScriptedOutput",
             const std::string& pattern = "out") {
    output_ = nullptr;
    logger_.reset();
    VRLLoggerConfiguration configuration;
    configuration.logStore = std::make_unique<VRLLogStore>(dir_.path() / "logs.db");
    configuration.outputSettings.emplace_back(
        [type, options, failing = failFromStart_](VRLLogger& logger, const std::string& p) {
          auto output = std::make_unique<ScriptedOutput>(logger, p, options);
          output->type = type;
          output->alwaysFail = failing;
          return output;
        },
        pattern);
    logger_ = std::make_unique<VRLLogger>(std::move(configuration));
    output_ = &dynamic_cast<ScriptedOutput&>(*logger_->outputs().begin()->second);
    settleStore();
  }

  void post(const std::string& text) { logger_->postLog(Json{{"text", text}}, "out"); }
  void postMany(int count, const std::string& prefix = "log") {
    for (int i = 0; i < count; ++i) {
      post(prefix + std::to_string(i));
    }
  }

  // Lets every store request made so far complete and its completion run.
  void settleStore() {
    bool done = false;
    logger_->logStore().retrieveLogsForOutput(*output_, [&](std::vector<VRLLog>) { done = true; });
    main_.runUntil([&] { return done; }, "the store");
  }

  std::vector<std::string> stored() {
    std::optional<std::vector<std::string>> texts;
    logger_->logStore().retrieveLogsForOutput(*output_, [&](std::vector<VRLLog> logs) {
      texts.emplace();
      for (const auto& log : logs) {
        texts->push_back(log.userInfo().value("text", log.identifier()));
      }
    });
    main_.runUntil([&] { return texts.has_value(); }, "stored logs");
    return *texts;
  }

  std::vector<std::string> buffered() const {
    std::vector<std::string> texts;
    for (const auto& log : output_->buffer()) {
      texts.push_back(log.userInfo().value("text", log.identifier()));
    }
    return texts;
  }

  // Advances the virtual clock, letting store work finish between timer firings.
  void advance(Duration by) {
    const TimePoint until = main_.loop().clock().now() + by;
    while (true) {
      settleStore();
      const auto next = main_.loop().nextTimerDeadline();
      if (!next || *next > until) {
        break;
      }
      main_.loop().advance(*next - main_.loop().clock().now());
    }
    main_.loop().advance(until - main_.loop().clock().now());
    settleStore();
  }

  testing::MainLoopFixture main_;
  TempDir dir_;
  std::unique_ptr<VRLLogger> logger_;
  ScriptedOutput* output_ = nullptr;
  // The next build()'s output fails every write, from the start's first flush on.
  bool failFromStart_ = false;
};

TEST_F(VRLBufferedOutputTest, DefaultSettings) {
  build();
  EXPECT_EQ(output_->logLimit(), 5u);
  EXPECT_EQ(output_->flushInterval(), 10);
  EXPECT_EQ(output_->maxRetryCount(), 3u);

  build({.logLimit = 7, .flushInterval = 0, .maxRetryCount = 1});
  EXPECT_EQ(output_->logLimit(), 7u);
  EXPECT_EQ(output_->maxRetryCount(), 1u);
  EXPECT_EQ(output_->flushInterval(), 1);  // the start armed the first timer with at least a second
}

TEST_F(VRLBufferedOutputTest, TwelveLogsGoOutAsFiveAndFiveOnOneTickAndTwoOnTheNext) {
  build();
  postMany(12);
  settleStore();
  EXPECT_TRUE(output_->attempts.empty());  // sending never starts from emitLog
  EXPECT_EQ(stored().size(), 12u);         // stored before anything is sent

  advance(seconds(10));
  // A whole chunk more was waiting, so it followed the first at once; two logs wait a tick.
  ASSERT_EQ(output_->attempts.size(), 2u);
  EXPECT_EQ(output_->attempts[0], (std::vector<std::string>{"log0", "log1", "log2", "log3", "log4"}));
  EXPECT_EQ(output_->attempts[1].front(), "log5");
  advance(seconds(10));
  ASSERT_EQ(output_->attempts.size(), 3u);
  EXPECT_EQ(output_->attempts[2], (std::vector<std::string>{"log10", "log11"}));
  EXPECT_TRUE(stored().empty());  // written logs leave the store
  advance(seconds(60));
  EXPECT_EQ(output_->attempts.size(), 3u);
  EXPECT_FALSE(output_->hasValidTimer());  // an empty buffer arms no timer
}

TEST_F(VRLBufferedOutputTest, AFailingChunkIsTriedFourTimesThenReturnsToTheBufferAndStaysStored) {
  build();
  output_->script = {fails(), fails(), fails(), fails()};
  testing::NotificationCounter retries(VRLBufferedOutputDidRetryWriteChunkNotification, output_);
  testing::NotificationCounter tries(VRLBufferedOutputDidTryWriteChunkNotification, output_);
  postMany(4);
  advance(seconds(10));
  advance(seconds(2 + 4 + 8));
  ASSERT_EQ(output_->attempts.size(), 4u);
  const auto& at = output_->attemptTimes;
  EXPECT_EQ(at[1] - at[0], seconds(2));
  EXPECT_EQ(at[2] - at[1], seconds(4));
  EXPECT_EQ(at[3] - at[2], seconds(8));
  EXPECT_EQ(retries.count(), 3);
  EXPECT_EQ(tries.count(), 4);
  EXPECT_EQ(buffered(), (std::vector<std::string>{"log0", "log1", "log2", "log3"}));
  EXPECT_EQ(stored().size(), 4u);

  // The next attempt waits for the back-off, which went on doubling (16 s), not for the flush
  // interval; this time they go.
  advance(seconds(15));
  EXPECT_EQ(output_->attempts.size(), 4u);
  advance(seconds(1));
  ASSERT_EQ(output_->attempts.size(), 5u);
  EXPECT_TRUE(stored().empty());
}

TEST_F(VRLBufferedOutputTest, AnswersFromOtherThreadsAreHandledOnTheMainThread) {
  build();
  output_->answerFromThread = true;
  output_->script = {fails(), sends()};
  postMany(4);
  advance(seconds(10));
  main_.runUntil([&] { return main_.loop().pendingTimerCount() > 0; }, "the retry timer");
  advance(seconds(2));
  main_.runUntil([&] { return stored().empty(); }, "removal");
  EXPECT_EQ(output_->attempts.size(), 2u);
}

TEST_F(VRLBufferedOutputTest, LogsNotWrittenBeforeARestartAreSentByTheSameOutputAfterIt) {
  build();
  postMany(3, "old");
  settleStore();
  // Restart: a new pipeline on the same file; another type and another pattern first.
  build({}, "OtherType");
  advance(seconds(10));
  EXPECT_TRUE(output_->attempts.empty());
  build({}, "ScriptedOutput", "other.pattern");
  advance(seconds(10));
  EXPECT_TRUE(output_->attempts.empty());

  build();
  // The stored logs are flushed as soon as they arrive.
  ASSERT_EQ(output_->attempts.size(), 1u);
  EXPECT_EQ(output_->attempts[0], (std::vector<std::string>{"old0", "old1", "old2"}));
}

TEST_F(VRLBufferedOutputTest, SuspendingBeforeTheStoredLogsArriveLeavesThemStored) {
  build();
  postMany(2, "kept");
  settleStore();
  logger_.reset();
  output_ = nullptr;

  VRLLoggerConfiguration configuration;
  configuration.logStore = std::make_unique<VRLLogStore>(dir_.path() / "logs.db");
  configuration.outputSettings.push_back(VRLOutputSetting::initWithOutput<ScriptedOutput>("out"));
  logger_ = std::make_unique<VRLLogger>(std::move(configuration));
  output_ = &dynamic_cast<ScriptedOutput&>(*logger_->outputs().begin()->second);
  output_->suspend();  // before the main loop delivers the stored logs
  settleStore();
  EXPECT_TRUE(output_->buffer().empty());
  EXPECT_EQ(stored().size(), 2u);

  output_->resume();
  settleStore();
  EXPECT_EQ(output_->attempts.size(), 1u);  // resume sends the first chunk at once
}

TEST_F(VRLBufferedOutputTest, ReloadingWhileAChunkIsInFlightSendsNoLogTwice) {
  build({.maxRetryCount = 0});
  postMany(3);
  output_->holdAnswers = true;
  advance(seconds(10));
  ASSERT_EQ(output_->attempts.size(), 1u);

  // Two reloads while the write is unanswered: the store still holds the chunk's logs, yet they
  // are not loaded again.
  output_->resume();
  output_->resume();
  settleStore();
  EXPECT_TRUE(buffered().empty());
  EXPECT_EQ(output_->attempts.size(), 1u);

  // The write fails: its logs return to the buffer once.
  output_->held[0](fails());
  main_.loop().runUntilIdle();
  EXPECT_EQ(buffered(), (std::vector<std::string>{"log0", "log1", "log2"}));

  output_->holdAnswers = false;
  advance(seconds(2));  // the back-off after one failure
  ASSERT_EQ(output_->attempts.size(), 2u);
  EXPECT_EQ(output_->attempts[1], (std::vector<std::string>{"log0", "log1", "log2"}));
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(buffered().empty());
}

std::vector<std::string> range(const std::string& prefix, int from, int to) {
  std::vector<std::string> texts;
  for (int i = from; i < to; ++i) {
    texts.push_back(prefix + std::to_string(i));
  }
  return texts;
}

TEST_F(VRLBufferedOutputTest, ABacklogGoesOutBackToBackWithOneChunkInFlight) {
  build();
  postMany(23);
  output_->holdAnswers = true;
  advance(seconds(10));
  ASSERT_EQ(output_->attempts.size(), 1u);
  advance(seconds(30));
  EXPECT_EQ(output_->attempts.size(), 1u);  // nothing more while the first is unanswered

  // Each answer sends the next chunk at once while a whole chunk waits; the rest waits a tick.
  for (size_t answered = 0; answered < 4; ++answered) {
    output_->held[answered](sends());
    main_.runUntil([&] { return output_->attempts.size() == answered + 2 || answered == 3; },
                   "the next chunk");
  }
  settleStore();
  ASSERT_EQ(output_->attempts.size(), 4u);
  EXPECT_EQ(output_->attemptTimes[3], output_->attemptTimes[1]);
  EXPECT_EQ(buffered(), range("log", 20, 23));
  output_->holdAnswers = false;
  advance(seconds(10));
  ASSERT_EQ(output_->attempts.size(), 5u);
  std::vector<std::string> sent;
  for (const auto& attempt : output_->attempts) {
    sent.insert(sent.end(), attempt.begin(), attempt.end());
  }
  EXPECT_EQ(sent, range("log", 0, 23));
  EXPECT_TRUE(stored().empty());
}

TEST_F(VRLBufferedOutputTest, FailuresBackOffAcrossChunksUpToTheCapAndRetryAfterSetsTheWait) {
  build({.maxRetryCount = 0, .maxRetryInterval = 20});
  output_->alwaysFail = true;
  postMany(3);
  advance(seconds(10 + 2 + 4 + 8 + 16 + 20 + 20));
  std::vector<Duration> gaps;
  for (size_t i = 1; i < output_->attemptTimes.size(); ++i) {
    gaps.push_back(output_->attemptTimes[i] - output_->attemptTimes[i - 1]);
  }
  EXPECT_EQ(gaps, (std::vector<Duration>{seconds(2), seconds(4), seconds(8), seconds(16), seconds(20),
                                         seconds(20)}));

  output_->alwaysFail = false;
  output_->script = {VRLWriteResult::failed("busy", 7.0)};
  advance(seconds(20));
  advance(seconds(7));
  const auto& at = output_->attemptTimes;
  ASSERT_EQ(at.size(), 9u);
  EXPECT_EQ(at[8] - at[7], seconds(7));
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(output_->consecutiveFailures(), 0u);
}

TEST_F(VRLBufferedOutputTest, ARefusedChunkIsDroppedOnceAndSendingGoesOn) {
  build();
  output_->script = {VRLWriteResult::rejected("status 400")};
  postMany(7);
  ::testing::internal::CaptureStderr();
  advance(seconds(10));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::occurrences(said, "Dropped 5 logs the server refused: status 400"), 1u) << said;
  EXPECT_EQ(stored(), range("log", 5, 7));
  advance(seconds(10));
  ASSERT_EQ(output_->attempts.size(), 2u);
  EXPECT_EQ(output_->attempts[1], range("log", 5, 7));
  EXPECT_TRUE(stored().empty());
}

TEST_F(VRLBufferedOutputTest, AMissingEndpointStopsSendingUntilTheNextStartAndKeepsTheLogs) {
  build();
  const VRLWriteResult missing = VRLWriteResult::endpointMissing("status 404");
  output_->script = {missing, missing, missing};
  postMany(3);
  advance(seconds(10 + 2 + 4));
  EXPECT_EQ(output_->attempts.size(), 3u);
  EXPECT_TRUE(output_->sendingStopped());
  advance(std::chrono::hours(2));
  postMany(2, "later");
  advance(std::chrono::hours(2));
  EXPECT_EQ(output_->attempts.size(), 3u);
  EXPECT_EQ(stored().size(), 5u);

  build();  // the next start tries again and sends everything kept
  ASSERT_EQ(output_->attempts.size(), 1u);
  EXPECT_EQ(output_->attempts[0].size(), 5u);
  settleStore();
  EXPECT_TRUE(stored().empty());
}

TEST_F(VRLBufferedOutputTest, FailuresAreLoggedOncePerChangeOfState) {
  build({.maxRetryCount = 0});
  output_->alwaysFail = true;
  postMany(2);
  ::testing::internal::CaptureStderr();
  advance(std::chrono::hours(1));
  output_->alwaysFail = false;
  advance(std::chrono::minutes(10));
  postMany(1, "again");
  output_->alwaysFail = true;
  advance(std::chrono::hours(1));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_GT(output_->attempts.size(), 20u);
  EXPECT_EQ(testing::occurrences(said, "scripted failure"), 2u) << said;
  EXPECT_EQ(testing::occurrences(said, "Logs sent with success"), 1u) << said;
}

TEST_F(VRLBufferedOutputTest, PastTheBoundTheOldestLogsGiveWayToOneCountingRecord) {
  build(keepingAtMost(50));
  postMany(200);
  settleStore();
  const auto kept = stored();
  ASSERT_EQ(kept.size(), 50u);
  // The newest 49 logs and one record of the other 151, last; the buffer agrees with the store.
  EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end() - 1), range("log", 151, 200));
  EXPECT_EQ(kept.back().rfind("dropped-", 0), 0u);
  EXPECT_EQ(buffered(), kept);
  EXPECT_EQ(output_->buffer().back().userInfo()["dropped"], 151);
  EXPECT_TRUE(output_->attempts.empty());

  // A later run adds to the same count: still one record. Its start tried the five oldest at
  // once; they wait for their retry, held, so ten more logs make the next ten give way.
  failFromStart_ = true;
  build(keepingAtMost(50));
  ASSERT_EQ(output_->attempts.size(), 1u);
  EXPECT_EQ(output_->attempts[0], range("log", 151, 156));
  postMany(10, "next");
  settleStore();
  const auto after = stored();
  ASSERT_EQ(after.size(), 50u);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 6),
            (std::vector<std::string>{"log151", "log152", "log153", "log154", "log155", "log166"}));
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [](const std::string& text) { return text.starts_with("dropped-"); }),
            1);
  ASSERT_FALSE(output_->buffer().empty());
  EXPECT_EQ(output_->buffer().back().userInfo()["dropped"], 161);
}

TEST_F(VRLBufferedOutputTest, LogsBeingSentAreNeverDroppedAndNothingIsLostUncounted) {
  build(keepingAtMost(10));
  postMany(5, "first");
  output_->holdAnswers = true;
  advance(seconds(10));
  ASSERT_EQ(output_->attempts.size(), 1u);
  postMany(20, "then");
  settleStore();
  const auto kept = stored();
  EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.begin() + 5), range("first", 0, 5));  // held
  const VRLLog& record = output_->buffer().back();
  ASSERT_EQ(record.identifier().rfind("dropped-", 0), 0u);
  const int dropped = record.userInfo()["dropped"];
  output_->held[0](sends());
  settleStore();
  // Every log was sent, dropped and counted, or is still stored.
  EXPECT_EQ(5 + dropped + static_cast<int>(stored().size()) - 1, 25);
  EXPECT_LE(stored().size(), 10u);
}

TEST_F(VRLBufferedOutputTest, TheByteBoundHoldsToo) {
  build(keepingAtMost(0, 20000));
  for (int i = 0; i < 100; ++i) {
    logger_->postLog(Json{{"text", "big" + std::to_string(i)}, {"padding", std::string(1000, 'x')}}, "out");
  }
  settleStore();
  std::optional<size_t> bytes;
  logger_->logStore().retrieveLogsForOutput(*output_, [&](std::vector<VRLLog> logs) {
    bytes = 0;
    for (const auto& log : logs) {
      *bytes += log.serialized().size();
    }
  });
  main_.runUntil([&] { return bytes.has_value(); }, "stored logs");
  EXPECT_LE(*bytes, 20000u);
  EXPECT_GT(*bytes, 15000u);
  EXPECT_EQ(stored().back().rfind("dropped-", 0), 0u);
}

}  // namespace
}  // namespace tw
