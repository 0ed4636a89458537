#include <gtest/gtest.h>

#include "logging/TWVreloConsoleOutput.h"
#include "logging/pipeline/VRLLogger.h"
#include "tests/logging/pipeline/PipelineTestSupport.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

TEST(TWVreloConsoleOutput, PrintsTheMessageAndAStackWhenThereIsOne) {
  testing::MainLoopFixture main;
  TempDir dir;
  VRLLoggerConfiguration configuration;
  configuration.logStore = std::make_unique<VRLLogStore>(dir.path() / "logs.db");
  VRLLogger pipeline(std::move(configuration));
  TWVreloConsoleOutput console(pipeline, "twlogger.**");

  const Json otlpError = {{"body", {{"stringValue", "otlp failed"}}},
                          {"attributes",
                           {{{"key", "exception.message"}, {"value", {{"stringValue", "otlp failed"}}}},
                            {{"key", "exception.stacktrace"}, {"value", {{"stringValue", "at frame 0"}}}}}}};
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
    if (line.find(" : ") == std::string::npos) {
      EXPECT_EQ(printed.find(" : "), std::string::npos) << printed;
    }
  }
}

}  // namespace
}  // namespace tw
