#include <gtest/gtest.h>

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

// Records each write attempt and answers with the scripted outcome (success when the script is
// empty), optionally from another thread as an HTTP client would.
class ScriptedOutput : public VRLBufferedOutput {
 public:
  using VRLBufferedOutput::VRLBufferedOutput;
  std::string typeName() const override { return type; }

  void writeChunk(const VRLBufferedOutputChunk& chunk, WriteCompletion completion) override {
    std::vector<std::string> texts;
    for (const VRLLog& log : chunk.logs()) {
      texts.push_back(log.userInfo()["text"]);
    }
    attempts.push_back(texts);
    attemptTimes.push_back(RunLoop::main().clock().now());
    if (holdAnswers) {
      held.push_back(std::move(completion));
      return;
    }
    bool success = true;
    if (!script.empty()) {
      success = script.front();
      script.pop_front();
    }
    if (answerFromThread) {
      std::thread([completion, success] { completion(success); }).detach();
    } else {
      completion(success);
    }
  }

  std::string type = "ScriptedOutput";
  std::deque<bool> script;
  bool alwaysFail = false;
  bool answerFromThread = false;
  bool holdAnswers = false;
  std::vector<WriteCompletion> held;
  std::vector<std::vector<std::string>> attempts;
  std::vector<TimePoint> attemptTimes;
};

class VRLBufferedOutputTest : public ::testing::Test {
 protected:
  // A pipeline with one ScriptedOutput (pattern "out") on the test's store file.
  void build(VRLSettings settings = {}, const std::string& type = "ScriptedOutput",
             const std::string& pattern = "out") {
    output_ = nullptr;
    logger_.reset();
    VRLLoggerConfiguration configuration;
    configuration.logStore = std::make_unique<VRLLogStore>(dir_.path() / "logs.db");
    configuration.outputSettings.emplace_back(
        [type](VRLLogger& logger, const std::string& p) {
          auto output = std::make_unique<ScriptedOutput>(logger, p);
          output->type = type;
          return output;
        },
        pattern, std::move(settings));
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
        texts->push_back(log.userInfo()["text"]);
      }
    });
    main_.runUntil([&] { return texts.has_value(); }, "stored logs");
    return *texts;
  }

  std::vector<std::string> buffered() const {
    std::vector<std::string> texts;
    for (const auto& log : output_->buffer()) {
      texts.push_back(log.userInfo()["text"]);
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
};

TEST_F(VRLBufferedOutputTest, DefaultSettings) {
  build();
  EXPECT_EQ(output_->logLimit(), 5u);
  EXPECT_EQ(output_->flushInterval(), 10);
  EXPECT_EQ(output_->maxRetryCount(), 3u);

  build({{"BufferedOutputFlushInterval", 0},
         {"BufferedOutputLogLimit", 7u},
         {"BufferedOutputMaxRetryCount", 1.0}});
  EXPECT_EQ(output_->logLimit(), 7u);
  EXPECT_EQ(output_->maxRetryCount(), 1u);
  EXPECT_EQ(output_->flushInterval(), 1);  // the start armed the first timer with at least a second
}

TEST_F(VRLBufferedOutputTest, TwelveLogsGoOutAsFiveFiveAndTwoOnThreeTicks) {
  build();
  postMany(12);
  settleStore();
  EXPECT_TRUE(output_->attempts.empty());  // sending never starts from emitLog
  EXPECT_EQ(stored().size(), 12u);         // stored before anything is sent

  advance(seconds(10));
  ASSERT_EQ(output_->attempts.size(), 1u);
  EXPECT_EQ(output_->attempts[0], (std::vector<std::string>{"log0", "log1", "log2", "log3", "log4"}));
  advance(seconds(10));
  advance(seconds(10));
  ASSERT_EQ(output_->attempts.size(), 3u);
  EXPECT_EQ(output_->attempts[1].front(), "log5");
  EXPECT_EQ(output_->attempts[2], (std::vector<std::string>{"log10", "log11"}));
  EXPECT_TRUE(stored().empty());  // written logs leave the store
  advance(seconds(60));
  EXPECT_EQ(output_->attempts.size(), 3u);
  EXPECT_FALSE(output_->hasValidTimer());  // an empty buffer arms no timer
}

TEST_F(VRLBufferedOutputTest, AFailingChunkIsTriedFourTimesThenReturnsToTheBufferAndStaysStored) {
  build();
  output_->script = {false, false, false, false};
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

  // The next tick sends them again and this time they go.
  advance(seconds(10));
  ASSERT_EQ(output_->attempts.size(), 5u);
  EXPECT_TRUE(stored().empty());
}

TEST_F(VRLBufferedOutputTest, AnswersFromOtherThreadsAreHandledOnTheMainThread) {
  build();
  output_->answerFromThread = true;
  output_->script = {false, true};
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
  build({{"BufferedOutputMaxRetryCount", 0}});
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
  output_->held[0](false);
  main_.loop().runUntilIdle();
  EXPECT_EQ(buffered(), (std::vector<std::string>{"log0", "log1", "log2"}));

  output_->holdAnswers = false;
  advance(seconds(10));
  ASSERT_EQ(output_->attempts.size(), 2u);
  EXPECT_EQ(output_->attempts[1], (std::vector<std::string>{"log0", "log1", "log2"}));
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(buffered().empty());
}

}  // namespace
}  // namespace tw
