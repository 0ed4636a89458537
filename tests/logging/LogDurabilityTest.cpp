// A child process logs steadily through the real pipeline and is killed with SIGKILL at random
// moments, many times. Every log whose store write had completed before a kill must reach the
// server after a later start; a log may arrive twice only when the answer to its chunk was lost
// to a kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <map>
#include <random>
#include <set>

#include "logging/TWVreloLogger.h"
#include "tests/logging/LoggingTestSupport.h"
#include "tests/test_util/ChildProcess.h"

namespace tw {
namespace {

using Clock = std::chrono::system_clock;

test::ChildProcess spawn(const std::vector<std::string>& arguments, const std::filesystem::path& errorLog) {
  return test::spawnChild(arguments, errorLog, true);
}

TEST(LogDurability, LogsStoredBeforeAKillReachTheServerAfterARestart) {
  TestDevServer server;
  TempDir root;
  const std::string hostname = "app.test:" + std::to_string(server->port());
  const auto seed = static_cast<unsigned>(Clock::now().time_since_epoch().count());
  std::mt19937 random(seed);
  RecordProperty("seed", std::to_string(seed));

  const auto arguments = [&](const std::string& run, const std::string& mode) {
    return std::vector<std::string>{TW_LOG_DURABILITY_CHILD,   root.path().string(),  hostname, "LogApp",
                                    server->caFile().string(), server->resolveList(), run,      mode};
  };

  constexpr int kRuns = 12;
  std::set<std::string> acknowledged;
  for (int run = 0; run < kRuns; ++run) {
    test::ChildProcess child = spawn(arguments("r" + std::to_string(run), "log"), root.path() / "child.log");
    ASSERT_GT(child.pid, 0);
    // Kill after a random number of acknowledged batches: no waiting on the clock.
    const int batches = std::uniform_int_distribution<int>(1, 40)(random);
    char line[256];
    for (int seen = 0; seen < batches && std::fgets(line, sizeof line, child.output); ++seen) {
      std::string text(line);
      ASSERT_EQ(text.rfind("stored ", 0), 0u) << text;
      text = text.substr(7, text.find('\n') - 7);
      const auto dash = text.rfind('-');
      const int last = std::stoi(text.substr(dash + 1));
      for (int n = 0; n <= last; ++n) {
        acknowledged.insert(text.substr(0, dash) + "-" + std::to_string(n));
      }
    }
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    std::fclose(child.output);
    EXPECT_TRUE(WIFSIGNALED(status)) << "run " << run << " ended before the kill";
  }

  // A last start sends what is left and exits once its store is empty.
  test::ChildProcess drain = spawn(arguments("drain", "drain"), root.path() / "child.log");
  ASSERT_GT(drain.pid, 0);
  auto exited = std::async(std::launch::async, [pid = drain.pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  });
  if (exited.wait_for(std::chrono::seconds(40)) != std::future_status::ready) {
    ::kill(drain.pid, SIGKILL);
    exited.wait();
    FAIL() << "the last start did not empty its store";
  }
  std::fclose(drain.output);
  const int status = exited.get();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // What the server received: each message with the run that sent each copy (the user agent).
  std::map<std::string, std::vector<std::string>> arrivals;
  for (const auto& request : server->requests().forPath("/LogApp/moduleservices/log")) {
    const Json body = Json::parse(request.body, nullptr, false);
    ASSERT_TRUE(body.is_array());
    const std::string sender = request.header("User-Agent").value_or("?");
    for (const Json& record : body) {
      arrivals[record["message"].get<std::string>()].push_back(sender);
    }
  }
  size_t lost = 0;
  for (const auto& message : acknowledged) {
    if (arrivals.count(message) == 0) {
      ++lost;
      ADD_FAILURE() << "stored before a kill and never sent: " << message;
    }
  }
  size_t duplicates = 0;
  for (const auto& [message, senders] : arrivals) {
    for (size_t copy = 1; copy < senders.size(); ++copy) {
      ++duplicates;
      // A copy's answer may be lost only to the kill of the run that sent it: a later run sends
      // it again. The same run never sends a log twice, and the last start was not killed.
      EXPECT_NE(senders[copy - 1], senders[copy]) << message << " was sent twice by one run";
      EXPECT_NE(senders[copy - 1], "DurabilityChild/drain") << message;
    }
  }
  std::printf("durability: %d kills, %zu logs stored before a kill, %zu received, %zu lost, %zu duplicates\n",
              kRuns, acknowledged.size(), arrivals.size(), lost, duplicates);
  RecordProperty("duplicates", std::to_string(duplicates));
  EXPECT_GT(acknowledged.size(), 0u);
}

}  // namespace
}  // namespace tw
