/*
 * Checks the line that TWVreloConsoleOutput writes to standard error for each VRLLog it receives.
 * It reads both record shapes: the Brume one with message and stack, and the OTLP one with
 * body.stringValue and an exception.stacktrace attribute. It appends " : stack" only when a stack
 * is present and not empty. The module in brackets comes from the VRLLog, and control characters
 * are written as escaped text.
 */
#include <gtest/gtest.h>

#include "logging/TWVreloConsoleOutput.h"
#include "logging/pipeline/VRLLogger.h"
#include "tests/logging/pipeline/PipelineTestSupport.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

// A pipeline with its store and the console output under test.
class TWVreloConsoleOutputTest : public ::testing::Test {
 protected:
  // The pipeline is given an SQLite-style store file inside the temporary folder.
  static VRLLoggerConfiguration withStore(const TempDir& dir) {
    VRLLoggerConfiguration configuration;
    configuration.logStore = std::make_unique<VRLLogStore>(dir.path() / "logs.db");
    return configuration;
  }

  // Declaration order matters: dir must exist before pipeline opens its store, and console
  // registers with pipeline under the "twlogger.**" pattern.
  testing::MainLoopFixture main;
  TempDir dir;
  VRLLogger pipeline{withStore(dir)};
  TWVreloConsoleOutput console{pipeline, "twlogger.**"};
};

TEST_F(TWVreloConsoleOutputTest, PrintsTheMessageAndAStackWhenThereIsOne) {
  const Json otlpError = {{"body", {{"stringValue", "otlp failed"}}},
                          {"attributes",
                           {{{"key", "exception.message"}, {"value", {{"stringValue", "otlp failed"}}}},
                            {{"key", "exception.stacktrace"}, {"value", {{"stringValue", "at frame 0"}}}}}}};
  // An empty stack counts as no stack. For OTLP records, the stack comes from the
  // exception.stacktrace attribute.
  const std::pair<Json, std::string> cases[] = {
      {{{"message", "brume plain"}, {"stack", ""}}, "brume plain"},
      {{{"message", "brume failed"}, {"stack", "at a()"}}, "brume failed : at a()"},
      {otlpError, "otlp failed : at frame 0"},
      {{{"body", {{"stringValue", "otlp plain"}}}, {"attributes", Json::array()}}, "otlp plain"},
  };
  for (const auto& [record, line] : cases) {
    ::testing::internal::CaptureStderr();
    console.emitLog(VRLLog("twlogger.**", pipeline.currentDate(), record));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(line + "\n"), std::string::npos) << printed;
    // Without a stack, the " : " separator must not appear at all.
    if (line.find(" : ") == std::string::npos) {
      EXPECT_EQ(printed.find(" : "), std::string::npos) << printed;
    }
  }
}

TEST_F(TWVreloConsoleOutputTest, NamesTheModuleSoAPagesLineNeverPassesForTheShells) {
  // Both formats: the OTLP record has no place for the module, the log still knows it.
  const Json otlp = {{"body", {{"stringValue", "\x1b[2Jcleared"}}}, {"attributes", Json::array()}};
  // The Brume record names a module itself, but only the module passed to VRLLog is printed. The
  // second emit therefore shows no module for either shape.
  const Json brume = {{"message", "\x1b[2Jcleared"}, {"moduleName", "WebConsole"}, {"stack", ""}};
  for (const Json& record : {otlp, brume}) {
    ::testing::internal::CaptureStderr();
    console.emitLog(VRLLog("twlogger.**", pipeline.currentDate(), record, "WebConsole"));
    console.emitLog(VRLLog("twlogger.**", pipeline.currentDate(), record));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The timestamp ends in Z, followed by the fixed [TWLogger] tag, then the module when it is
    // known.
    EXPECT_NE(printed.find("Z [TWLogger] [WebConsole] \\x1b[2Jcleared\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Z [TWLogger] \\x1b[2Jcleared\n"), std::string::npos) << printed;
    // The escape byte is printed as the four characters \x1b, so no raw control byte reaches the
    // console.
    EXPECT_EQ(printed.find('\x1b'), std::string::npos) << printed;
  }
}

}  // namespace
}  // namespace tw
