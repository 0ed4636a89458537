#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "tests/e2e/ShellTestHarness.h"
#include "tests/test_util/TempDir.h"

namespace tw::test {
namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the tidewell-shell binary (or another) with arguments (after environment assignments, when
// given); stdout and stderr together.
Outcome runShell(const std::string& arguments, const std::string& environment = "",
                 const std::string& program = TIDEWELL_SHELL_BINARY) {
  std::string command = environment + " " + program + " " + arguments + " 2>&1";
  Outcome outcome;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    return outcome;
  }
  std::array<char, 512> buffer{};
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) {
    outcome.output.append(buffer.data(), n);
  }
  int status = pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// When the log line holding piece was written ("2026-01-31T12:00:00.250Z [module] text"), in
// seconds of the day; absent when there is no such line.
std::optional<double> secondsOfLogLine(const std::string& log, const std::string& piece) {
  const size_t at = log.find(piece);
  if (at == std::string::npos) return std::nullopt;
  const size_t newline = log.rfind('\n', at);
  const size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
  int hours = 0;
  int minutes = 0;
  double seconds = 0;
  if (std::sscanf(log.c_str() + lineStart, "%*4d-%*2d-%*2dT%d:%d:%lfZ", &hours, &minutes, &seconds) != 3) {
    return std::nullopt;
  }
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

TEST(ShellAppTest, BadAppFoldersEndWithAClearErrorNamingTheFile) {
  TempDir folder;
  struct Case {
    const char* name;
    std::optional<std::string> configuration;  // absent: no file
    std::string expected;                      // a piece of the error
  };
  const Case cases[] = {
      {"missing", std::nullopt, "tidewell.json"},
      {"not-json", "{ this is not json", "tidewell.json"},
      {"unknown-plugin",
       R"({"id": "com.example.bad", "startPage": "tidewell://h/A/index.html",
           "plugins": [{"service": "Nope", "class": "NoSuchPluginClass", "onload": true}]})",
       "NoSuchPluginClass"},
      {"unknown-engine",
       R"({"id": "com.example.bad", "startPage": "tidewell://h/A/index.html",
           "preferences": {"WebViewEngine": "NoSuchEngine"}})",
       "NoSuchEngine"},
      {"relative-start-page", R"({"id": "com.example.bad", "startPage": "index.html"})", "start page"},
  };
  for (const Case& c : cases) {
    std::filesystem::path app = folder.path() / c.name;
    std::filesystem::create_directories(app);
    if (c.configuration) {
      folder.write(std::filesystem::path(c.name) / "tidewell.json", *c.configuration);
    }
    Outcome outcome = runShell(quoted(app));
    EXPECT_EQ(outcome.status, 1) << c.name << ": " << outcome.output;
    EXPECT_NE(outcome.output.find(c.expected), std::string::npos) << c.name << ": " << outcome.output;
  }
  Outcome noFolder = runShell(quoted(folder.path() / "does-not-exist"));
  EXPECT_EQ(noFolder.status, 1) << noFolder.output;
  EXPECT_NE(noFolder.output.find("does-not-exist"), std::string::npos) << noFolder.output;

  Outcome badOption = runShell(quoted(folder.path()) + " --timeout soon");
  EXPECT_EQ(badOption.status, 2) << badOption.output;
}

TEST(ShellAppTest, DemoRunsUnattendedOnTheServerOfTheRunAndLeavesAScreenshotOfTheUpdatedPage) {
  // The development server publishes the very folder the demo ships: the same version.
  ShellTestHarness::server().publish("Demo", std::filesystem::path(TIDEWELL_DEMO_APP) / "www");
  ShellTestHarness::server().requests().clear();
  TempDir folder;
  std::filesystem::path screenshot = folder.path() / "screenshot.png";
  // The server's CA and names reach the child through the environment the harness set.
  // A fresh install: its offline copy and settings in the test's folder.
  const std::string data = quoted(folder.path() / "xdg");
  const std::string server =
      "https://demo.tidewell.test:" + std::to_string(ShellTestHarness::server().port());
  Outcome outcome = runShell(quoted(TIDEWELL_DEMO_APP) + " --server " + server +
                                 " --quit-when updated --timeout 60 --screenshot " + quoted(screenshot),
                             "XDG_DATA_HOME=" + data + "/data XDG_CONFIG_HOME=" + data + "/config");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("the page is ready"), std::string::npos) << outcome.output;
  const std::string shipped = Json::parse(std::ifstream(std::filesystem::path(TIDEWELL_DEMO_APP) /
                                                        "www/manifest.json"))["manifest"]["versionToken"];
  EXPECT_NE(outcome.output.find("the update has settled: current (Version " + shipped + " is up to date)"),
            std::string::npos)
      << outcome.output;

  std::ifstream png(screenshot, std::ios::binary);
  std::string signature(8, '\0');
  png.read(signature.data(), 8);
  EXPECT_EQ(signature, std::string("\x89PNG\r\n\x1a\n", 8));
  // The page took its data from the shipped copy and asked the server only for its manifest.
  EXPECT_TRUE(ShellTestHarness::server().requests().forPath("/Demo/data/notes.json").empty());
  EXPECT_EQ(ShellTestHarness::server().requests().forPath("/Demo/manifest.json").size(), 1u);

  // A server that is no https URL is refused before anything starts.
  for (const char* bad :
       {"http://demo.tidewell.test:1", "https://demo.tidewell.test:1/Demo", "demo.tidewell.test"}) {
    Outcome refused = runShell(quoted(TIDEWELL_DEMO_APP) + " --server " + bad);
    EXPECT_EQ(refused.status, 2) << bad << ": " << refused.output;
  }
}

TEST(ShellAppTest, TimeoutEndsEveryRunAndAPageThatIsNeverReadyEndsWithAStatusOfItsOwn) {
  // The demo with a start page whose script runs for ever: the page is never drawn, never ready.
  TempDir folder;
  const std::filesystem::path app = folder.path() / "app";
  std::filesystem::copy(TIDEWELL_DEMO_APP, app, std::filesystem::copy_options::recursive);
  std::string index = folder.read("app/www/index.html");
  index.insert(index.find("<head>") + 6, "<script>while (true) {}</script>");
  folder.write("app/www/index.html", index);
  Json configuration = Json::parse(std::ifstream(app / "tidewell.json"));
  configuration["preferences"]["LaunchScreenTimeout"] = "2";
  folder.write("app/tidewell.json", configuration.dump(2));
  Outcome shipped = runShell("Demo " + quoted(app / "www"), "", TIDEWELL_MANIFEST_BINARY);
  ASSERT_EQ(shipped.status, 0) << shipped.output;
  const std::string data = quoted(folder.path() / "xdg");
  const std::string environment = "XDG_DATA_HOME=" + data + "/data XDG_CONFIG_HOME=" + data + "/config";

  // A screenshot of a page that does not answer cannot hold the run past its time-out by more than
  // the few seconds it is given: the run's last word comes within them.
  Outcome timedOut =
      runShell(quoted(app) + " --timeout 3 --screenshot " + quoted(folder.path() / "shot.png"), environment);
  EXPECT_EQ(timedOut.status, 3) << timedOut.output;
  const auto timeOut =
      secondsOfLogLine(timedOut.output, "[tidewell-shell] time-out reached before the page was ready");
  const auto lastWord = secondsOfLogLine(timedOut.output, "[tidewell-shell] screenshot failed");
  ASSERT_TRUE(timeOut && lastWord) << timedOut.output;
  EXPECT_GE(*lastWord - *timeOut, 2.5) << timedOut.output;
  EXPECT_LE(*lastWord - *timeOut, 5.0) << timedOut.output;

  // The launch screen's own time-out takes it away, but that does not make the page ready.
  Outcome neverReady = runShell(quoted(app) + " --quit-when ready --timeout 60", environment);
  EXPECT_EQ(neverReady.status, 5) << neverReady.output;
  EXPECT_NE(neverReady.output.find("the launch screen's time-out took it away before the page was ready"),
            std::string::npos)
      << neverReady.output;
  EXPECT_EQ(neverReady.output.find("the page is ready"), std::string::npos) << neverReady.output;
}

// The records in the log store at path whose stored form contains text.
int storedRecordsContaining(const std::filesystem::path& path, const std::string& text) {
  sqlite3* database = nullptr;
  if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(database);
    return -1;
  }
  sqlite3_stmt* statement = nullptr;
  int count = -1;
  if (sqlite3_prepare_v2(database,
                         "SELECT count(*) FROM vrl_objects WHERE instr(object, CAST(? AS BLOB)) > 0", -1,
                         &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(statement, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int(statement, 0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(database);
  return count;
}

TEST(ShellAppTest, ACrashOfTheDemoLeavesAFatalRecordInItsLogStoreAndEndsWithTheSignal) {
  TempDir folder;
  const std::filesystem::path xdg = folder.path() / "xdg";
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  const pid_t shell = ::fork();
  if (shell == 0) {
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    ::close(output[0]);
    ::close(output[1]);
    // A fresh install with no server: the record can only be kept in the store.
    ::setenv("XDG_DATA_HOME", (xdg / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (xdg / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (xdg / "cache").c_str(), 1);
    ::execl(TIDEWELL_SHELL_BINARY, TIDEWELL_SHELL_BINARY, TIDEWELL_DEMO_APP, "--timeout", "60", nullptr);
    ::_exit(127);
  }
  ::close(output[1]);
  ASSERT_GT(shell, 0);
  FILE* lines = ::fdopen(output[0], "r");
  std::string log;
  char line[4096];
  // The signal is sent once the app is idle: its first send of logs has failed and waits seconds for
  // its retry. A signal sent by a process lands on whatever the main thread is doing; one that lands
  // while it holds a lock the report needs (the allocator's, say) loses the record (the handler's
  // guard still ends the process), which a crash at a random moment would make a random result.
  bool deployed = false;
  bool idle = false;
  while (!idle && std::fgets(line, sizeof line, lines)) {
    log += line;
    deployed =
        deployed || std::string(line).find("Crash handler initialisation finished") != std::string::npos;
    idle = std::string(line).find("Retrying send logs in") != std::string::npos;
  }
  ASSERT_TRUE(deployed && idle) << log;
  // ... and its main thread has gone back to waiting in its loop's poll.
  const auto mainThreadWaits = [shell] {
    std::string where;
    std::getline(std::ifstream("/proc/" + std::to_string(shell) + "/wchan"), where, '\0');
    return where.find("poll") != std::string::npos;
  };
  for (int tries = 0; tries < 10000 && !mainThreadWaits(); ++tries) {
    std::this_thread::yield();
  }

  ::kill(shell, SIGSEGV);
  while (std::fgets(line, sizeof line, lines)) {
    log += line;
  }
  std::fclose(lines);
  auto ended = std::async(std::launch::async, [shell] {
    int status = 0;
    ::waitpid(shell, &status, 0);
    return status;
  });
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready) << log;
  const int status = ended.get();
  ASSERT_TRUE(WIFSIGNALED(status)) << log;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_EQ(
      storedRecordsContaining(xdg / "cache/com.tidewell.demo/com.quillfen.VreloData.default/logs.db",
                              "A fatal error has occurred. Please contact Tidewell support: SIGSEGV signal"),
      1)
      << log;
}

}  // namespace
}  // namespace tw::test
