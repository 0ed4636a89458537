// A child process logs steadily through the real pipeline and is killed with SIGKILL at random
// moments, many times. Every log whose store write had completed before a kill must reach the
// server after a later start (or, in a bounded store, be counted by a record of dropped logs
// that reaches it); a log may arrive twice only when the answer to its chunk was lost to a kill.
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

constexpr const char* kLogPath = "/LogApp/moduleservices/log";

class LogDurability : public ::testing::Test {
 protected:
  LogDurability()
      : hostname_("app.test:" + std::to_string(server_->port())),
        seed_(static_cast<unsigned>(Clock::now().time_since_epoch().count())),
        random_(seed_) {
    RecordProperty("seed", std::to_string(seed_));
  }

  std::vector<std::string> arguments(const std::string& run, const std::string& mode) {
    std::vector<std::string> list{TW_LOG_DURABILITY_CHILD,    root_.path().string(),  hostname_, "LogApp",
                                  server_->caFile().string(), server_->resolveList(), run,       mode};
    if (maxStoredLogs_) {
      list.push_back(std::to_string(*maxStoredLogs_));
    }
    return list;
  }

  // Starts and kills the child runs times, each after a random number of acknowledged batches;
  // returns every log acknowledged as stored.
  std::set<std::string> killRepeatedly(int runs) {
    std::set<std::string> acknowledged;
    for (int run = 0; run < runs; ++run) {
      test::ChildProcess child =
          test::spawnChild(arguments("r" + std::to_string(run), "log"), root_.path() / "child.log", true);
      EXPECT_GT(child.pid, 0);
      if (child.pid <= 0) {
        return acknowledged;
      }
      // Kill after a random number of acknowledged batches: no waiting on the clock.
      const int batches = std::uniform_int_distribution<int>(1, 40)(random_);
      char line[256];
      for (int seen = 0; seen < batches && std::fgets(line, sizeof line, child.output); ++seen) {
        std::string text(line);
        EXPECT_EQ(text.rfind("stored ", 0), 0u) << text;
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
    return acknowledged;
  }

  // A last start sends what is left and exits once its store is empty.
  void drain() {
    test::ChildProcess child =
        test::spawnChild(arguments("drain", "drain"), root_.path() / "child.log", true);
    ASSERT_GT(child.pid, 0);
    auto exited = std::async(std::launch::async, [pid = child.pid] {
      int status = 0;
      ::waitpid(pid, &status, 0);
      return status;
    });
    if (exited.wait_for(std::chrono::seconds(40)) != std::future_status::ready) {
      ::kill(child.pid, SIGKILL);
      exited.wait();
      FAIL() << "the last start did not empty its store";
    }
    std::fclose(child.output);
    const int status = exited.get();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // What the server took: each message with the run that sent each copy (the user agent), and
  // the sum of the dropped-log counts it was told of. With onlySender_ set, the requests of
  // other runs (all refused by a fault) are left out.
  void collect(std::map<std::string, std::vector<std::string>>& arrivals, uint64_t& dropped) {
    for (const auto& request : server_->requests().forPath(kLogPath)) {
      const std::string sender = request.header("User-Agent").value_or("?");
      if (onlySender_ && sender != *onlySender_) {
        continue;
      }
      const Json body = Json::parse(request.body, nullptr, false);
      ASSERT_TRUE(body.is_array());
      for (const Json& record : body) {
        if (record["extra"].contains("tidewell.logs.dropped")) {
          dropped += record["extra"]["tidewell.logs.dropped"].get<uint64_t>();
        } else {
          arrivals[record["message"].get<std::string>()].push_back(sender);
        }
      }
    }
  }

  // Checks no acknowledged log is lost uncounted and no run sent a log twice.
  void check(const std::set<std::string>& acknowledged, const char* name) {
    std::map<std::string, std::vector<std::string>> arrivals;
    uint64_t dropped = 0;
    collect(arrivals, dropped);
    size_t missing = 0;
    for (const auto& message : acknowledged) {
      missing += arrivals.count(message) == 0 ? 1 : 0;
    }
    // Without a bound nothing may be missing; with one, no more than the records count.
    EXPECT_LE(missing, dropped) << missing << " logs stored before a kill never arrived, " << dropped
                                << " were counted as dropped";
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
    std::printf(
        "%s: %zu logs stored before a kill, %zu received, %zu missing, %llu counted as dropped, "
        "%zu duplicates\n",
        name, acknowledged.size(), arrivals.size(), missing, static_cast<unsigned long long>(dropped),
        duplicates);
    RecordProperty("duplicates", std::to_string(duplicates));
    EXPECT_GT(acknowledged.size(), 0u);
  }

  TestDevServer server_;
  TempDir root_;
  std::string hostname_;
  unsigned seed_;
  std::mt19937 random_;
  std::optional<uint64_t> maxStoredLogs_;
  std::optional<std::string> onlySender_;
};

TEST_F(LogDurability, LogsStoredBeforeAKillReachTheServerAfterARestart) {
  const auto acknowledged = killRepeatedly(12);
  drain();
  check(acknowledged, "durability");
}

TEST_F(LogDurability, KillsWhileTheStoreIsTrimmedLoseNoLogThatIsNotCounted) {
  // The server refuses every log while the runs are killed, so the store trims to its bound on
  // almost every write; the last start, with the server back, sends what is kept and the counts.
  maxStoredLogs_ = 40;
  server_->faults().set(kLogPath, DevFault::withStatus(503));
  const auto acknowledged = killRepeatedly(12);
  onlySender_ = "DurabilityChild/drain";
  server_->faults().clear();
  drain();
  check(acknowledged, "durability while trimming");
  std::map<std::string, std::vector<std::string>> arrivals;
  uint64_t dropped = 0;
  collect(arrivals, dropped);
  EXPECT_GT(dropped, 0u) << "the store never trimmed";
}

}  // namespace
}  // namespace tw
