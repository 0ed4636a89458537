// A new version that does not start well rolls itself back, end to end: the demo app caches the
// server's version 2 and switches to it; version 2 breaks at its start; the shell goes back to the
// version it ran before, says why, and never takes version 2 again, while a later version 3 is
// taken as usual. Each start of the app is a real process of the shell with the real web view.
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/DemoAppSessionTest.h"

namespace tw::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kHealthTimeoutSeconds = 10;

// How version 2 breaks at its start.
struct Breakage {
  const char* name;
  // The files of version 2 that differ from the shipped ones, besides its notes (absent: removed).
  std::map<std::string, std::optional<std::string>> changes;
  // Kill the web process once version 2 starts.
  bool killWebProcess;
  // A piece of the reason the log gives.
  std::string reason;
};

// The pid and parent pid of every process, from /proc.
std::vector<std::pair<pid_t, pid_t>> processTable() {
  std::vector<std::pair<pid_t, pid_t>> table;
  DIR* proc = opendir("/proc");
  if (!proc) return table;
  while (dirent* item = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(item->d_name));
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(item->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2)
      table.emplace_back(pid, parent);
  }
  closedir(proc);
  return table;
}

// Kills every web process the shell process root started (directly or through a sandbox).
int killWebProcesses(pid_t root) {
  const auto table = processTable();
  std::set<pid_t> family = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : table) {
      if (family.count(parent) && family.insert(pid).second) grew = true;
    }
  }
  int killed = 0;
  for (pid_t pid : family) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    if (name.rfind("WebKitWebProces", 0) == 0 && kill(pid, SIGKILL) == 0) ++killed;
  }
  return killed;
}

void PrintTo(const Breakage& breakage, std::ostream* out) { *out << breakage.name; }

class LaunchHealthTest : public DemoAppSessionTest, public ::testing::WithParamInterface<Breakage> {
 protected:
  void SetUp() override {
    DemoAppSessionTest::SetUp();
    setPreference("LaunchHealthTimeout", std::to_string(kHealthTimeoutSeconds));
    // The demo hides its launch view itself, once its first screen is there.
    setPreference("AutoHideLaunchScreen", "false");
    appScript_ = readFile(www() / "js/app.js");
  }

  std::string appScript_;
};

TEST_P(LaunchHealthTest, AVersionThatBreaksAtItsStartIsRolledBackAndNeverTakenAgain) {
  const Breakage& breakage = GetParam();
  auto changes = breakage.changes;
  for (auto& [path, content] : changes) {
    // "@app.js" stands for the shipped script.
    if (content && content->find("@app.js") != std::string::npos) {
      content->replace(content->find("@app.js"), 7, appScript_);
    }
  }
  changes["data/notes.json"] = notesOf("2.0.0");
  publish("v2", makeVersion("v2", changes));

  // The app takes version 2, switches to it and reloads: version 2 breaks, version 1 comes back.
  std::optional<Clock::time_point> trialSeen;
  std::optional<Clock::time_point> rollbackSeen;
  int killed = 0;
  Session broken = start(notesHave("1.0.0") + " && " + statusHas("rolled back") +
                             " && document.getElementById('web-version')" +
                             ".textContent === " + Json(shippedToken_).dump(),
                         kReport, [&](pid_t shell, const std::string& log) {
                           if (!trialSeen && contains(log, "Version v2 starts on trial")) {
                             trialSeen = Clock::now();
                             if (breakage.killWebProcess) killed = killWebProcesses(shell);
                           }
                           if (!rollbackSeen && contains(log, "Version v2 did not start healthy"))
                             rollbackSeen = Clock::now();
                         });
  ASSERT_EQ(broken.status, 0) << broken.report.dump() << "\n" << broken.log;
  if (breakage.killWebProcess) {
    EXPECT_GT(killed, 0);
  }
  EXPECT_EQ(broken.report["notesFile"], shippedNotes_);
  EXPECT_EQ(broken.report["bar"], "rgb(11, 93, 122)");
  // Back within the time-out and a few seconds.
  ASSERT_TRUE(trialSeen && rollbackSeen) << broken.log;
  EXPECT_LE(*rollbackSeen - *trialSeen, std::chrono::seconds(kHealthTimeoutSeconds + 3));
  // The log says what went wrong and where the app is now; the page heard it too.
  EXPECT_TRUE(contains(broken.log, "Version v2 did not start healthy: " + breakage.reason)) << broken.log;
  EXPECT_TRUE(contains(broken.log, "Rolled back to version " + shippedToken_)) << broken.log;
  EXPECT_LT(indexOf(broken.updates, "Version v2 was rolled back: " + breakage.reason), broken.updates.size())
      << testing::PrintToString(broken.updates);

  // The server still offers version 2: the next start does not fetch it again.
  const auto secondStart = std::chrono::system_clock::now();
  Session next = start(notesHave("1.0.0") + " && " + statusHas("is not taken again"));
  ASSERT_EQ(next.status, 0) << next.report.dump() << "\n" << next.log;
  EXPECT_EQ(next.report["notesFile"], shippedNotes_);
  for (const char* path : {"data/notes.json", "index.html", "manifest.json", "js/app.js"}) {
    for (const auto& request : requestsFor(path)) EXPECT_LT(request.time, secondStart) << path;
  }

  // Version 3 is taken as usual, and its start is healthy. (The app stays on it for a while: what
  // it logged before is sent ten records at a time.)
  const std::string notes3 = notesOf("3.0.0");
  publish("v3", makeVersion("v3", {{"data/notes.json", notes3}}));
  Session fixed = start(statusHas("Version v3 is up to date") + " && " + notesHave("3.0.0") +
                        " && performance.now() > 10000");
  ASSERT_EQ(fixed.status, 0) << fixed.report.dump() << "\n" << fixed.log;
  EXPECT_EQ(fixed.report["web"], "v3");
  EXPECT_EQ(fixed.report["notesFile"], notes3);
  EXPECT_TRUE(contains(fixed.log, "Version v3 started healthy")) << fixed.log;

  // The reason went to the server with the logs.
  const auto logRequests = server().requests().forPath("/Demo/moduleservices/log");
  bool shipped = false;
  for (const auto& request : logRequests) {
    shipped = shipped || contains(request.body, "Version v2 did not start healthy: " + breakage.reason);
  }
  EXPECT_TRUE(shipped) << logRequests.size() << " chunks of logs arrived";
}

INSTANTIATE_TEST_SUITE_P(
    Breakages, LaunchHealthTest,
    ::testing::Values(
        Breakage{"StartPageThrows",
                 {{"js/app.js", "throw new Error('version 2 breaks before it is ready');\n@app.js"}},
                 false,
                 "the page was not ready within " + std::to_string(kHealthTimeoutSeconds) + " s"},
        Breakage{"StartPageMissing",
                 {{"index.html", std::nullopt}},
                 false,
                 "the start page tidewell://demo.tidewell.test:"},
        Breakage{"WebProcessKilled",
                 {{"js/app.js", "// Version 2 keeps its launch view up.\nwindow.__keepLaunchView = true;\n"}},
                 true,
                 "the web process crashed"}),
    [](const ::testing::TestParamInfo<Breakage>& breakage) { return std::string(breakage.param.name); });

}  // namespace
}  // namespace tw::test
