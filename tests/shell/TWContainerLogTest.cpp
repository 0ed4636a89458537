/*
 * Checks that logContainerMessage hands each container message to the shared TWLogger with its
 * level converted and its module name kept. A recording engine captures what arrives.
 */
#include <gtest/gtest.h>

#include "logging/TWLogger.h"
#include "shell/TWContainerLog.h"
#include "tests/test_util/RecordingLoggerEngine.h"

namespace tw {
namespace {

TEST(TWContainerLogTest, TheContainersMessagesReachTheLoggerAtTheirLevelUnderTheirModule) {
  auto engine = std::make_shared<test::RecordingLoggerEngine>();
  TWLogger::initializeWithEngine(nullptr)->setLoggerEngine(engine);
  using Level = ContainerLogMessage::Level;
  const std::pair<Level, TWLogLevel> cases[] = {
      {Level::Debug, TWLogLevel::Debug},
      {Level::Info, TWLogLevel::Info},
      {Level::Warning, TWLogLevel::Warning},
      {Level::Error, TWLogLevel::Error},
  };
  for (const auto& [level, expected] : cases) {
    // Each message carries the number of its expected level, so a swapped level also shows up as
    // wrong text. The calls must come back in the order they were sent.
    logContainerMessage({level, "WebConsole", "page said " + std::to_string(static_cast<int>(expected))});
  }
  const auto calls = engine->calls();
  ASSERT_EQ(calls.size(), std::size(cases));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].level, cases[i].second);
    EXPECT_EQ(calls[i].module, "WebConsole");
    EXPECT_EQ(calls[i].message, "page said " + std::to_string(static_cast<int>(cases[i].second)));
  }
}

}  // namespace
}  // namespace tw
