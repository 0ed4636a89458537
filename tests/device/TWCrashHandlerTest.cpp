// Each case runs a child process that deploys the crash handler and crashes; the test reads the
// records the child logged and checks how the child ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "device/TWCrashHandler.h"
#include "platform/Json.h"
#include "tests/logging/LoggingTestSupport.h"
#include "tests/test_util/ChildProcess.h"
#include "tests/test_util/TempDir.h"
#include "tests/test_util/TestDevServer.h"

namespace tw {
namespace {

constexpr int kFatal = 6;
constexpr int kDebug = 2;

// Runs the child to its end and returns its wait status. A child still running after a minute is
// killed with SIGKILL (which no case expects): a crash handler must never leave a hung process.
int runChild(const std::vector<std::string>& arguments, const std::filesystem::path& errorLog) {
  return test::waitForChild(test::spawnChild(arguments, errorLog, false).pid, std::chrono::seconds(60));
}

std::vector<Json> readRecords(const std::filesystem::path& file) {
  std::vector<Json> records;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    records.push_back(Json::parse(line));
  }
  return records;
}

std::vector<Json> withLevel(const std::vector<Json>& records, int level) {
  std::vector<Json> found;
  for (const Json& record : records) {
    if (record["level"] == level) found.push_back(record);
  }
  return found;
}

// The text under key, or "" when it is missing or not a text.
std::string textField(const Json& record, const char* key) {
  const auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// A case's test name: its mode with "_" for "-".
template <typename Case>
std::string modeName(const ::testing::TestParamInfo<Case>& param) {
  std::string name = param.param.mode;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

struct CrashCase {
  const char* mode;
  const char* reason;  // what the fatal message ends with
  const char* frame;   // a function the recorded stack must name
  int endSignal;       // the signal that ends the child
};

class CrashHandlerCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashHandlerCrash, LeavesOneFatalRecordThenEndsAsTheCrashWould) {
  const CrashCase& crash = GetParam();
  TempDir folder;
  const auto records = folder.path() / "records.jsonl";
  const int status =
      runChild({TW_CRASH_HANDLER_CHILD, crash.mode, records.string()}, folder.path() / "stderr");

  ASSERT_TRUE(WIFSIGNALED(status)) << describe(status) << "\n" << folder.read("stderr");
  EXPECT_EQ(WTERMSIG(status), crash.endSignal);
  const std::vector<Json> fatal = withLevel(readRecords(records), kFatal);
  ASSERT_EQ(fatal.size(), 1u) << folder.read("records.jsonl");
  EXPECT_EQ(fatal[0]["message"], TWCrashHandler::fatalMessage(crash.reason));
  EXPECT_EQ(fatal[0]["module"], "TWCrashHandler");
  const std::string stack = textField(fatal[0], "stack");
  EXPECT_NE(stack.find(crash.frame), std::string::npos) << stack;
  EXPECT_EQ(stack.find("\n\n"), std::string::npos) << "one frame per line:\n" << stack;
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashHandlerCrash,
    ::testing::Values(CrashCase{"exception", "disk on fire", "crashChildThrow", SIGABRT},
                      CrashCase{"exception-thread", "worker on fire", "crashChildThrow", SIGABRT},
                      CrashCase{"segv", "SIGSEGV signal", "crashChildWriteThroughNull", SIGSEGV},
                      CrashCase{"segv-thread", "SIGSEGV signal", "crashChildWriteThroughNull", SIGSEGV},
                      // Two threads crash at once: one crash event is reported.
                      CrashCase{"segv-two-threads", "SIGSEGV signal", "crashChildWriteThroughNull", SIGSEGV},
                      // Only an alternate stack leaves the handler room to run.
                      CrashCase{"stack-overflow", "SIGSEGV signal", "crashChildRecurse", SIGSEGV},
                      CrashCase{"abort", "SIGABRT signal", "abort", SIGABRT},
                      CrashCase{"fpe", "SIGFPE signal", "crashChildDivide", SIGFPE},
                      CrashCase{"ill", "SIGILL signal", "crash", SIGILL},
                      // A signal sent, not caused by a fault, is sent again once the handlers are back.
                      CrashCase{"bus-sent", "SIGBUS signal", "main", SIGBUS}),
    modeName<CrashCase>);

TEST(CrashHandler, ABrokenPipeIsNoCrash) {
  TempDir folder;
  const auto records = folder.path() / "records.jsonl";
  // Set up as the shell is: both writes fail with EPIPE and the process goes on, its crash handlers
  // still in place (the child exits 0 only then).
  int status = runChild({TW_CRASH_HANDLER_CHILD, "pipe", records.string()}, folder.path() / "stderr");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status);
  EXPECT_TRUE(withLevel(readRecords(records), kFatal).empty());

  // Where SIGPIPE keeps its default it ends the process, still without a crash report.
  status = runChild({TW_CRASH_HANDLER_CHILD, "pipe-default", records.string()}, folder.path() / "stderr");
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << describe(status);
  EXPECT_TRUE(withLevel(readRecords(records), kFatal).empty());
}

TEST(CrashHandler, PluginDeploysBetweenItsInitialisationLines) {
  TempDir folder;
  const auto records = folder.path() / "records.jsonl";
  const int status = runChild({TW_CRASH_HANDLER_CHILD, "plugin", records.string()}, folder.path() / "stderr");

  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << describe(status);
  const std::vector<Json> all = readRecords(records);
  ASSERT_EQ(all.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(all[i]["level"], 1);  // verbose
    EXPECT_EQ(all[i]["module"], "TWCrashHandler");
  }
  EXPECT_EQ(all[2]["level"], kFatal);
  EXPECT_EQ(all[2]["message"], TWCrashHandler::fatalMessage("SIGSEGV signal"));
}

// The shell's real pipeline: the record is stored while the crashed thread pauses, and the next
// start sends it to the server.
class CrashHandlerStore : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashHandlerStore, RecordIsStoredBeforeTheProcessEndsAndSentByTheNextStart) {
  const CrashCase& crash = GetParam();
  TestDevServer server;
  TempDir root;
  const std::string hostname = "app.test:" + std::to_string(server->port());
  const auto arguments = [&](const std::string& mode) {
    return std::vector<std::string>{TW_CRASH_HANDLER_CHILD,
                                    mode,
                                    "-",
                                    root.path().string(),
                                    hostname,
                                    "CrashApp",
                                    server->caFile().string(),
                                    server->resolveList()};
  };

  const int crashed = runChild(arguments(std::string("store-") + crash.mode), root.path() / "stderr");
  ASSERT_TRUE(WIFSIGNALED(crashed)) << describe(crashed) << "\n" << root.read("stderr");
  EXPECT_EQ(WTERMSIG(crashed), crash.endSignal);

  auto drained =
      std::async(std::launch::async, [&] { return runChild(arguments("drain"), root.path() / "stderr"); });
  ASSERT_EQ(drained.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const int status = drained.get();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe(status) << "\n"
                                                             << root.read("stderr");

  std::vector<Json> fatal;
  for (const Json& record : testing::receivedRecords(server, "/CrashApp/moduleservices/log")) {
    if (textField(record, "moduleName") == "TWCrashHandler") fatal.push_back(record);
  }
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_EQ(fatal[0]["message"], TWCrashHandler::fatalMessage(crash.reason));
  EXPECT_EQ(fatal[0]["logType"], "error");
  EXPECT_NE(textField(fatal[0], "stack").find(crash.frame), std::string::npos) << fatal[0].dump(2);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, CrashHandlerStore,
    ::testing::Values(CrashCase{"segv", "SIGSEGV signal", "crashChildWriteThroughNull", SIGSEGV},
                      CrashCase{"exception-detached", "worker on fire", "crashChildThrow", SIGABRT}),
    modeName<CrashCase>);

struct NoReportCase {
  const char* mode;
  bool alreadyDeployedMessage;
  int fatalRecords;
  int endSignal;
};

class CrashHandlerDeploy : public ::testing::TestWithParam<NoReportCase> {};

TEST_P(CrashHandlerDeploy, HandlesCrashesOnlyWhenItInstalledItsHandlers) {
  const NoReportCase& deployCase = GetParam();
  TempDir folder;
  const auto records = folder.path() / "records.jsonl";
  const int status =
      runChild({TW_CRASH_HANDLER_CHILD, deployCase.mode, records.string()}, folder.path() / "stderr");

  ASSERT_TRUE(WIFSIGNALED(status)) << describe(status);
  EXPECT_EQ(WTERMSIG(status), deployCase.endSignal);
  const std::vector<Json> all = readRecords(records);
  const std::vector<Json> debug = withLevel(all, kDebug);
  if (deployCase.alreadyDeployedMessage) {
    ASSERT_EQ(debug.size(), 1u);
    EXPECT_EQ(debug[0]["message"], "TWCrashHandler is already deployed, doing nothing");
    EXPECT_EQ(debug[0]["module"], "TWCrashHandler");
  } else {
    EXPECT_TRUE(debug.empty());
  }
  EXPECT_EQ(withLevel(all, kFatal).size(), static_cast<size_t>(deployCase.fatalRecords));
}

INSTANTIATE_TEST_SUITE_P(
    Deployments, CrashHandlerDeploy,
    ::testing::Values(
        // The second deploy changes nothing: the first one's handlers still report the crash.
        NoReportCase{"deploy-twice", true, 1, SIGSEGV},
        // A terminate handler installed before: nothing of ours is installed.
        NoReportCase{"foreign-handler", true, 0, SIGSEGV},
        // No logger: nothing is recorded, the crash still ends the process.
        NoReportCase{"no-logger", false, 0, SIGSEGV},
        // The report itself aborts: the handlers are put back at once and the abort ends the process.
        NoReportCase{"fail-in-report", false, 0, SIGABRT},
        // The report never ends: the guard ends the process with the crash's own signal.
        NoReportCase{"hang-in-report", false, 0, SIGSEGV}),
    modeName<NoReportCase>);

}  // namespace
}  // namespace tw
