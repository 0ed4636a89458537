#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_util/ManualRunLoop.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

TEST(ManualRunLoopTest, TimersFireInDeadlineOrderAtTheirOwnDeadline) {
  ManualRunLoop loop;
  const TimePoint start = loop.clock().now();
  std::vector<std::pair<int, Duration>> fired;
  auto arm = [&](int id, Duration delay) {
    return loop.scheduleTimer(delay, 0s, [&, id] { fired.emplace_back(id, loop.clock().now() - start); });
  };
  auto c = arm(3, 3min);
  auto a = arm(1, 1min);
  auto b1 = arm(2, 2min);
  auto b2 = arm(22, 2min);  // same deadline: scheduling order
  EXPECT_EQ(loop.pendingTimerCount(), 4u);
  EXPECT_EQ(loop.advance(10min), 4u);
  EXPECT_EQ(fired, (std::vector<std::pair<int, Duration>>{{1, 1min}, {2, 2min}, {22, 2min}, {3, 3min}}));
  EXPECT_EQ(loop.clock().now() - start, 10min);
  EXPECT_FALSE(a->isValid());
  EXPECT_EQ(loop.pendingTimerCount(), 0u);
}

TEST(ManualRunLoopTest, TimerNeverFiresEarly) {
  ManualRunLoop loop;
  int fired = 0;
  auto timer = loop.scheduleTimer(1h, 10min, [&] { ++fired; });
  loop.advance(1h - 1ns);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(timer->isValid());
  loop.advance(1ns);
  EXPECT_EQ(fired, 1);
  loop.advance(5h);
  EXPECT_EQ(fired, 1);  // one-shot
}

TEST(ManualRunLoopTest, CancelledOrDestroyedTimersNeverFire) {
  ManualRunLoop loop;
  std::vector<std::string> fired;
  auto kept = loop.scheduleTimer(1s, 0s, [&] { fired.push_back("kept"); });
  auto cancelled = loop.scheduleTimer(1s, 0s, [&] { fired.push_back("cancelled"); });
  auto destroyed = loop.scheduleTimer(1s, 0s, [&] { fired.push_back("destroyed"); });
  // A timer cancelling a later one that is already due at the same time.
  std::unique_ptr<Timer> victim;
  auto killer = loop.scheduleTimer(2s, 0s, [&] { victim->cancel(); });
  victim = loop.scheduleTimer(2s, 0s, [&] { fired.push_back("victim"); });
  cancelled->cancel();
  destroyed.reset();
  loop.advance(5s);
  EXPECT_EQ(fired, (std::vector<std::string>{"kept"}));
  EXPECT_FALSE(cancelled->isValid());
}

TEST(ManualRunLoopTest, TimersArmedWhileAdvancingFireWhenTheyFallDue) {
  ManualRunLoop loop;
  std::vector<Duration> ticks;
  const TimePoint start = loop.clock().now();
  std::unique_ptr<Timer> timer;
  std::function<void()> rearm = [&] {
    timer = loop.scheduleTimer(30s, 0s, [&] {
      ticks.push_back(loop.clock().now() - start);
      rearm();
    });
  };
  rearm();
  loop.advance(100s);
  EXPECT_EQ(ticks, (std::vector<Duration>{30s, 60s, 90s}));
}

TEST(ManualRunLoopTest, PostedTasksRunInOrderOnlyWhenStepped) {
  ManualRunLoop loop;
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    loop.post([&] { order.push_back(3); });
  });
  loop.post([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(loop.runUntilIdle(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualRunLoopTest, CrossThreadPostsAreQueuedForTheOwningThread) {
  ManualRunLoop loop;
  std::atomic<int> ran{0};
  bool currentOnOther = true;
  bool ranOnOwner = true;
  std::thread other([&] {
    currentOnOther = loop.isCurrent();
    for (int i = 0; i < 100; ++i) {
      loop.post([&] {
        ranOnOwner = ranOnOwner && loop.isCurrent();
        ++ran;
      });
    }
  });
  other.join();
  EXPECT_FALSE(currentOnOther);
  EXPECT_EQ(ran, 0);
  loop.runUntilIdle();
  EXPECT_EQ(ran, 100);
  EXPECT_TRUE(ranOnOwner);
}

TEST(ManualRunLoopTest, RunJumpsToTimersAndEndsOnQuitFromAnotherThread) {
  ManualRunLoop loop;
  const TimePoint start = loop.clock().now();
  Duration firedAt{};
  auto timer = loop.scheduleTimer(45min, 0s, [&] { firedAt = loop.clock().now() - start; });
  std::thread quitter;
  auto quitTimer = loop.scheduleTimer(50min, 0s, [&] { quitter = std::thread([&] { loop.quit(); }); });
  loop.run();
  quitter.join();
  EXPECT_EQ(firedAt, 45min);
}

TEST(ManualRunLoopTest, NestedRunQuitEndsInnermostLevel) {
  ManualRunLoop loop;
  std::vector<std::string> trace;
  loop.post([&] {
    trace.push_back("outer start");
    loop.post([&] {
      trace.push_back("inner");
      loop.quit();
    });
    loop.run();
    trace.push_back("outer end");
    loop.quit();
  });
  loop.run();
  EXPECT_EQ(trace, (std::vector<std::string>{"outer start", "inner", "outer end"}));
}

}  // namespace
}  // namespace tw
