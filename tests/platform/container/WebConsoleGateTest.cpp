/*
 * Tests WebConsoleGate, which accepts JSON console messages carrying a level and a text. Each one
 * is passed to a sink as a ContainerLogMessage under the module "WebConsole", with the level
 * mapped. Malformed or oversized messages are dropped, and long texts are cut on a UTF-8 boundary
 * with a note of the bytes removed. Messages beyond a per-second limit are dropped and reported
 * later in one warning, which the main RunLoop's timer delivers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Json.h"
#include "platform/container/WebConsoleGate.h"
#include "tests/test_util/ManualRunLoop.h"

namespace tw {
namespace {

using Level = ContainerLogMessage::Level;

class WebConsoleGateTest : public ::testing::Test {
 protected:
  void SetUp() override { RunLoop::setMain(loop); }
  // The gate is destroyed while its loop is still the main loop.
  void TearDown() override {
    gate.reset();
    RunLoop::setMain(nullptr);
  }

  // Builds a message in the form the console script sends.
  static std::string message(const std::string& level, const std::string& text) {
    return Json{{"level", level}, {"text", text}}.dump();
  }

  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  std::vector<ContainerLogMessage> logged;
  std::unique_ptr<WebConsoleGate> gate =
      std::make_unique<WebConsoleGate>([this](const ContainerLogMessage& m) { logged.push_back(m); });
};

TEST_F(WebConsoleGateTest, EachConsoleLevelReachesTheLogUnderTheModuleWebConsole) {
  const std::pair<const char*, Level> cases[] = {
      {"log", Level::Info},    {"info", Level::Info},   {"warn", Level::Warning},
      {"error", Level::Error}, {"debug", Level::Debug},
  };
  for (const auto& [level, expected] : cases) {
    logged.clear();
    gate->accept(message(level, std::string("said with ") + level));
    ASSERT_EQ(logged.size(), 1u) << level;
    EXPECT_EQ(logged[0].level, expected) << level;
    EXPECT_EQ(logged[0].module, "WebConsole");
    EXPECT_EQ(logged[0].text, std::string("said with ") + level);
  }
}

// Dropped: text that is not JSON, an array, an unknown level, a missing or non-string text, and a
// message whose raw size exceeds kMaxMessageBytes once the JSON wrapping is added.
TEST_F(WebConsoleGateTest, WhatTheConsoleScriptNeverSendsIsDropped) {
  for (const std::string& bad :
       {std::string("not json"), std::string("[\"log\", \"x\"]"), message("verbose", "x"),
        std::string(R"({"level": "log"})"), std::string(R"({"level": "log", "text": 42})"),
        message("log", std::string(WebConsoleGate::kMaxMessageBytes, 'x'))}) {
    gate->accept(bad);
  }
  EXPECT_TRUE(logged.empty());
}

// The first text is cut to the limit with 100 bytes noted. The second holds "x" and then two-byte
// characters, so character boundaries fall at odd offsets. With the even limit that the expected
// count implies, the text is limit + 13 bytes. The cut moves back to limit − 1, which removes 14
// bytes.
TEST_F(WebConsoleGateTest, ALongMessageIsCutWithoutBreakingACharacter) {
  gate->accept(message("log", std::string(WebConsoleGate::kMaxTextBytes + 100, 'a')));
  // "x" then two-byte characters: the limit falls inside one of them.
  std::string accents = "x";
  while (accents.size() < WebConsoleGate::kMaxTextBytes + 12) accents += "\xC3\xA9";  // é
  gate->accept(message("log", accents));
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].text, std::string(WebConsoleGate::kMaxTextBytes, 'a') + "… (100 bytes cut)");
  EXPECT_EQ(logged[1].text, accents.substr(0, WebConsoleGate::kMaxTextBytes - 1) + "… (14 bytes cut)");
  EXPECT_NO_THROW(Json(logged[1].text).dump());  // still UTF-8
}

// Of 80 messages in one second, the first 50 pass and 30 are dropped. Advancing the loop by a
// second delivers one Warning with that count.
TEST_F(WebConsoleGateTest, AFloodIsCutToTheRateAndTheDroppedOnesAreCountedOnce) {
  for (int i = 0; i < 80; ++i) gate->accept(message("log", "line " + std::to_string(i)));
  ASSERT_EQ(logged.size(), WebConsoleGate::kMaxMessagesPerSecond);
  EXPECT_EQ(logged.back().text, "line " + std::to_string(WebConsoleGate::kMaxMessagesPerSecond - 1));

  loop->advance(std::chrono::seconds(1));
  ASSERT_EQ(logged.size(), WebConsoleGate::kMaxMessagesPerSecond + 1);
  EXPECT_EQ(logged.back().level, Level::Warning);
  EXPECT_EQ(logged.back().text, "30 console messages of the page were dropped: more than 50 in a second");

  // A new second lets messages through again, and a quiet one reports nothing.
  gate->accept(message("error", "after"));
  EXPECT_EQ(logged.back().text, "after");
  const size_t count = logged.size();
  loop->advance(std::chrono::seconds(5));
  EXPECT_EQ(logged.size(), count);
}

}  // namespace
}  // namespace tw
