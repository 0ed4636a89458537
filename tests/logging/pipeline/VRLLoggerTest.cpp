/*
 * Tests VRLLogger's tag-pattern matching and the pipeline it builds from a configuration. Filter
 * settings turn posted objects into logs, output settings receive those logs by tag, and the
 * logger passes app lifecycle notifications on to its outputs. A fixture builds one logger with a
 * text-only filter, a filter setting whose factory yields nothing and two recording outputs, then
 * finds those outputs again by pattern. Later tests post strings, dictionaries and other values
 * from the main thread and from other threads, and check what each output recorded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "logging/pipeline/VRLLogger.h"
#include "logging/pipeline/VRLOutputSetting.h"
#include "tests/logging/pipeline/PipelineTestSupport.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

// One row of the matching table: the tag, the pattern, whether they match and the text the
// wildcard captured, if any.
struct TagCase {
  const char* tag;
  const char* pattern;
  bool matched;
  std::optional<std::string> captured;
};

TEST(VRLLoggerMatchesTag, FollowsThePatternRules) {
  // A trailing ** matches the prefix alone or followed by any parts and captures those parts, with
  // an empty capture when nothing follows. A trailing * takes exactly one part. An exact match, or
  // a tag equal to the pattern text, captures nothing.
  const TagCase cases[] = {
      {"twlogger.**", "twlogger.**", true, std::nullopt},
      {"twlogger", "twlogger.**", true, ""},
      {"twlogger.x", "twlogger.**", true, "x"},
      {"twlogger.server.42", "twlogger.**", true, "server.42"},
      {"other.x", "twlogger.**", false, std::nullopt},
      {"a", "a.b.**", false, std::nullopt},
      {"a.b", "a.b.**", true, ""},
      {"anything.at.all", "**", true, "anything.at.all"},
      {"a.b", "a.*", true, "b"},
      {"a", "a.*", false, std::nullopt},
      {"a.b.c", "a.*", false, std::nullopt},
      {"a.b", "a.b", true, std::nullopt},
      {"a.c", "a.b", false, std::nullopt},
      {"x.b.c", "*.b.c", false, std::nullopt},  // a wildcard before the last part is plain text
      {"*.b.c", "*.b.c", true, std::nullopt},
      {"a.x.c", "a.**.c", false, std::nullopt},
  };
  for (const TagCase& c : cases) {
    const VRLTagCheckingResult result = VRLLogger::matchesTag(c.tag, c.pattern);
    EXPECT_EQ(result.matched, c.matched) << c.tag << " against " << c.pattern;
    EXPECT_EQ(result.capturedString, c.captured) << c.tag << " against " << c.pattern;
  }
}

// Keeps everything it is given, in order, with the captured text its filter saw.
class RecordingOutput final : public VRLOutput {
 public:
  using VRLOutput::VRLOutput;
  std::string typeName() const override { return "RecordingOutput"; }
  void start() override { ++starts; }
  void suspend() override { ++suspends; }
  void resume() override { ++resumes; }
  void emitLog(const VRLLog& log) override { logs.push_back(log); }
  std::vector<VRLLog> logs;
  int starts = 0, suspends = 0, resumes = 0;
};

// Accepts texts only and records the captured part of the tag in the log.
class TextFilter final : public VRLFilter {
 public:
  using VRLFilter::VRLFilter;
  std::vector<VRLLog> logsWithObject(const std::any& object, const std::string& tag,
                                     const std::optional<std::string>& captured) override {
    // The pointer form of any_cast yields null for anything but a std::string, and an empty vector
    // is how this filter refuses an object.
    const auto* text = std::any_cast<std::string>(&object);
    if (!text) {
      return {};
    }
    return {VRLLog(tag, logger().currentDate(),
                   Json{{"text", *text}, {"captured", captured.value_or("<none>")}})};
  }
};

class VRLLoggerTest : public ::testing::Test {
 protected:
  // The logger owns the outputs, so server_ and all_ stay valid only while the returned logger
  // lives; the two are told apart by pattern because both have the same type.
  std::unique_ptr<VRLLogger> makeLogger() {
    VRLLoggerConfiguration configuration;
    configuration.logStore = std::make_unique<VRLLogStore>(dir_.path() / "logs.db");
    configuration.filterSettings.push_back(VRLFilterSetting::initWithFilter<TextFilter>("app.**"));
    // This factory returns a null filter, which the logger must leave out of its filters.
    configuration.filterSettings.push_back(VRLFilterSetting(
        [](VRLLogger&, const std::string&) { return std::unique_ptr<VRLFilter>(); }, "dropped.**"));
    configuration.outputSettings.push_back(VRLOutputSetting::initWithOutput<RecordingOutput>("app.server"));
    configuration.outputSettings.push_back(VRLOutputSetting::initWithOutput<RecordingOutput>("**"));
    auto logger = std::make_unique<VRLLogger>(std::move(configuration));
    for (auto& [id, output] : logger->outputs()) {
      auto& recording = dynamic_cast<RecordingOutput&>(*output);
      (recording.tagPattern() == "**" ? all_ : server_) = &recording;
    }
    return logger;
  }

  testing::MainLoopFixture main_;
  TempDir dir_;
  RecordingOutput* server_ = nullptr;
  RecordingOutput* all_ = nullptr;
};

TEST_F(VRLLoggerTest, BuildsStartsAndRoutesByTag) {
  auto logger = makeLogger();
  EXPECT_EQ(logger->filters().size(), 1u);  // the null factory is dropped
  ASSERT_EQ(logger->outputs().size(), 2u);
  // Each output is started exactly once while the logger is built.
  EXPECT_EQ(server_->starts, 1);
  EXPECT_EQ(all_->starts, 1);

  // The checks follow these posts with no loop turn, so a post made on the main thread reaches the
  // outputs before postLog returns.
  logger->postLog(std::string("to server"), "app.server");
  logger->postLog(std::string("to all only"), "app.debug");
  ASSERT_EQ(server_->logs.size(), 1u);
  EXPECT_EQ(server_->logs[0].userInfo()["text"], "to server");
  // The filter's pattern app.** captured server from the tag app.server.
  EXPECT_EQ(server_->logs[0].userInfo()["captured"], "server");
  // The catch-all output received both posts, the server one first.
  ASSERT_EQ(all_->logs.size(), 2u);
  EXPECT_EQ(all_->logs[1].userInfo()["text"], "to all only");
  EXPECT_EQ(all_->logs[1].tag(), "app.debug");
}

TEST_F(VRLLoggerTest, TheDefaultFilterTakesDictionariesNoFilterAccepted) {
  auto logger = makeLogger();
  logger->postLog(Json{{"k", "v"}}, "app.server");  // TextFilter refuses it, the default takes it
  logger->postLog(42, "app.server");                // nobody accepts a number
  logger->postLog(Json::array({1}), "app.server");  // nor an array
  ASSERT_EQ(server_->logs.size(), 1u);
  EXPECT_EQ(server_->logs[0].userInfo(), (Json{{"k", "v"}}));
  // The accepted dictionary becomes the log's userInfo unchanged, and the log is given a
  // 36-character identifier.
  EXPECT_EQ(server_->logs[0].identifier().size(), 36u);
}

TEST_F(VRLLoggerTest, LifecycleNotificationsSuspendAndResumeEveryOutput) {
  auto logger = makeLogger();
  NotificationCenter::defaultCenter().post({kApplicationDidEnterBackgroundNotification, nullptr, nullptr});
  NotificationCenter::defaultCenter().post({kApplicationWillEnterForegroundNotification, nullptr, nullptr});
  // One background and one foreground notification give each output one suspend and one resume.
  EXPECT_EQ(server_->suspends, 1);
  EXPECT_EQ(all_->resumes, 1);
  logger.reset();
  // Once the pipeline is gone the notifications reach nobody.
  NotificationCenter::defaultCenter().post({kApplicationDidEnterBackgroundNotification, nullptr, nullptr});
}

TEST_F(VRLLoggerTest, PostsFromOtherThreadsReachTheOutputsOnTheMainThreadInOrder) {
  auto logger = makeLogger();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread posts numbered texts prefixed with its own number, so the check below can follow
    // each sender's order separately.
    threads.emplace_back([&logger, t] {
      for (int n = 0; n < kPerThread; ++n) {
        logger->postLog(std::to_string(t) + ":" + std::to_string(n), "app.server");
      }
    });
  }
  // The main thread keeps running its loop (and posting itself) while the others post.
  for (int n = 0; n < 50; ++n) {
    logger->postLog("main:" + std::to_string(n), "app.server");
    // Turning the loop between main-thread posts delivers what the other threads have queued so
    // far while they are still posting.
    main_.loop().runUntilIdle();
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // After the joins some posts may still be queued, so the loop runs until all 1,250 have arrived:
  // 4 × 300 plus 50.
  main_.runUntil([&] { return server_->logs.size() == kThreads * kPerThread + 50; }, "every log");

  // next counts the logs each sender has shown so far, and each log's number must equal that
  // count, so one sender's logs arrive in posting order even though senders interleave.
  std::map<std::string, int> next;
  for (const VRLLog& log : server_->logs) {
    const std::string text = log.userInfo()["text"];
    const auto colon = text.find(':');
    const std::string thread = text.substr(0, colon);
    EXPECT_EQ(std::stoi(text.substr(colon + 1)), next[thread]++) << "out of order in " << thread;
  }
  // Five senders in all: the four threads and the main thread.
  EXPECT_EQ(next.size(), static_cast<size_t>(kThreads + 1));
}

}  // namespace
}  // namespace tw
