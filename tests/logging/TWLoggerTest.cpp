#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "logging/TWLogger.h"
#include "tests/test_util/RecordingLoggerEngine.h"

namespace tw {
namespace {

using test::RecordingLoggerEngine;

// How every component logs: through the shared logger, which may be absent.
void logInfoThroughSharedLogger(const std::string& message) {
  if (TWLogger* logger = TWLogger::sharedInstance()) {
    logger->logInfo(message, "TWTest");
  }
}

// Must stay the first test of this binary: the shared logger cannot be torn down once made.
TEST(TWLoggerTest, AbsentUntilFirstEngineThenKeepsTheFirstEngine) {
  ASSERT_EQ(TWLogger::sharedInstance(), nullptr);
  logInfoThroughSharedLogger("dropped");

  auto first = std::make_shared<RecordingLoggerEngine>();
  TWLogger* logger = TWLogger::initializeWithEngine(first);
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(TWLogger::sharedInstance(), logger);

  logInfoThroughSharedLogger("kept");
  ASSERT_EQ(first->calls().size(), 1u);
  const auto call = first->calls()[0];
  EXPECT_EQ(call.message, "kept");
  EXPECT_EQ(call.module, "TWTest");
  EXPECT_EQ(call.level, TWLogLevel::Info);
  EXPECT_FALSE(call.stack.has_value());
  EXPECT_FALSE(call.extra.has_value());
  EXPECT_FALSE(call.instant.has_value());

  auto second = std::make_shared<RecordingLoggerEngine>();
  EXPECT_EQ(TWLogger::initializeWithEngine(second), logger);
  EXPECT_EQ(logger->loggerEngine(), first);
  logInfoThroughSharedLogger("again");
  EXPECT_EQ(first->calls().size(), 2u);
  EXPECT_TRUE(second->calls().empty());
}

// Threads of the cache and of the log pipeline may still log while the process exits: the logger
// they hold must be there after the static objects are gone. (A death test runs in a process of
// its own, so the shared logger of this one stays unmade for the test above.)
TEST(TWLoggerDeathTest, OutlivesTheStaticObjectsOfAnExitingProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Registered before the logger is made, so it runs after the exit has destroyed the
        // statics made later.
        std::atexit([] {
          TWLogger* logger = TWLogger::sharedInstance();
          if (logger == nullptr) std::_Exit(1);
          logger->logInfo("at exit", "TWTest");
          auto engine = std::static_pointer_cast<RecordingLoggerEngine>(logger->loggerEngine());
          std::_Exit(engine && engine->calls().size() == 1 && engine->calls()[0].message == "at exit" ? 0
                                                                                                      : 2);
        });
        TWLogger::initializeWithEngine(std::make_shared<RecordingLoggerEngine>());
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
}

class TWLoggerCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_ = TWLogger::initializeWithEngine(nullptr);
    logger_->setLoggerEngine(engine_);
  }
  TWLogger* logger_ = nullptr;
  std::shared_ptr<RecordingLoggerEngine> engine_ = std::make_shared<RecordingLoggerEngine>();
};

TEST_F(TWLoggerCallsTest, EachOperationForwardsItsLevelExtraAndInstant) {
  const Json extra = {{"key", "value"}};
  const std::string instant = "2024-05-01T10:00:00.000Z";
  using Op = std::function<void(TWLogger&)>;
  const std::vector<std::pair<Op, TWLogLevel>> cases = {
      {[&](TWLogger& l) { l.logTrace("m", "M", extra, instant); }, TWLogLevel::Trace},
      {[&](TWLogger& l) { l.logVerbose("m", "M", extra, instant); }, TWLogLevel::Verbose},
      {[&](TWLogger& l) { l.logDebug("m", "M", extra, instant); }, TWLogLevel::Debug},
      {[&](TWLogger& l) { l.logInfo("m", "M", extra, instant); }, TWLogLevel::Info},
      {[&](TWLogger& l) { l.logWarning("m", "M", extra, instant); }, TWLogLevel::Warning},
      {[&](TWLogger& l) { l.logError("m", "M", extra, std::string("s"), instant); }, TWLogLevel::Error},
      {[&](TWLogger& l) { l.logFatal("m", "M", extra, std::string("s"), instant); }, TWLogLevel::Fatal},
  };
  for (const auto& [op, level] : cases) {
    op(*logger_);
  }
  const auto calls = engine_->calls();
  ASSERT_EQ(calls.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].level, cases[i].second);
    EXPECT_EQ(calls[i].message, "m");
    EXPECT_EQ(calls[i].module, "M");
    EXPECT_EQ(calls[i].extra, extra);
    EXPECT_EQ(calls[i].instant, instant);
    const bool errorLevel = cases[i].second >= TWLogLevel::Error;
    EXPECT_EQ(calls[i].stack, errorLevel ? std::optional<std::string>("s") : std::nullopt);
  }
  EXPECT_EQ(engine_->fullFormCalls(), 0);
}

TEST_F(TWLoggerCallsTest, ExceptionCallStackBecomesTheStackJoinedByNewlines) {
  const TWLoggedException exception{"boom", {"frame 0", "frame 1", "frame 2"}};
  logger_->logError("failed", "TWCache", std::nullopt, exception);
  logger_->logFatal("failed", "TWCache", Json::object(), std::optional<TWLoggedException>{});

  const auto calls = engine_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].level, TWLogLevel::Error);
  EXPECT_EQ(calls[0].stack, "frame 0\nframe 1\nframe 2");
  EXPECT_EQ(calls[1].level, TWLogLevel::Fatal);
  EXPECT_FALSE(calls[1].stack.has_value());
}

TEST_F(TWLoggerCallsTest, NoEngineDropsCalls) {
  logger_->setLoggerEngine(nullptr);
  logger_->logError("lost", "TWCache");
  logger_->setLoggerEngine(engine_);
  logger_->logError("kept", "TWCache");
  ASSERT_EQ(engine_->calls().size(), 1u);
  EXPECT_EQ(engine_->calls()[0].message, "kept");
}

}  // namespace
}  // namespace tw
