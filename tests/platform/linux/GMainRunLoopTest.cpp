/*
 * Tests GMainRunLoop, the RunLoop built on a GLib main context, together with RunLoop::main(). The
 * cases cover which thread counts a loop as current, ordering of tasks posted from any thread,
 * nested run() levels ended by quit(), quitting from another thread, and per-thread loops. Most
 * tests post work before run() and have a posted task call quit() so that run() returns. The timer
 * test alone depends on real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/GMainRunLoop.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

TEST(GMainRunLoopTest, MainLoopBelongsToTheMainThreadEvenWhenAWorkerAsksFirst) {
  // Clearing the main loop first makes the worker's call below the one that creates it.
  RunLoop::setMain(nullptr);
  RunLoop* fromWorker = nullptr;
  bool currentOnWorker = true;
  std::thread([&] {
    fromWorker = &RunLoop::main();
    currentOnWorker = fromWorker->isCurrent();
  }).join();
  // Even though the worker created it, the main loop is current only on the main thread, and later
  // calls return the same object.
  EXPECT_FALSE(currentOnWorker);
  EXPECT_EQ(fromWorker, &RunLoop::main());
  EXPECT_TRUE(RunLoop::main().isCurrent());
}

TEST(GMainRunLoopTest, MainLoopIsCurrentOnlyOnTheMainThread) {
  RunLoop& main = RunLoop::main();
  EXPECT_TRUE(main.isCurrent());
  EXPECT_EQ(&main, &RunLoop::main());
  bool otherThreadIsCurrent = true;
  std::thread([&] { otherThreadIsCurrent = main.isCurrent(); }).join();
  EXPECT_FALSE(otherThreadIsCurrent);
}

TEST(GMainRunLoopTest, RunsPostedTasksInOrderIncludingCrossThreadPosts) {
  GMainRunLoop loop;
  std::mutex mutex;
  std::vector<int> local;
  std::vector<int> remote;
  constexpr int kRemote = 200;
  // Tasks posted here before run() and 200 posted concurrently from another thread must each keep
  // their own order. The last remote task quits, so run() returns only after all of them have run.
  for (int i = 0; i < 5; ++i) {
    loop.post([&, i] { local.push_back(i); });
  }
  std::thread poster([&] {
    for (int i = 0; i < kRemote; ++i) {
      loop.post([&, i] {
        EXPECT_TRUE(loop.isCurrent());
        std::lock_guard lock(mutex);
        remote.push_back(i);
        if (i == kRemote - 1) {
          loop.quit();
        }
      });
    }
  });
  loop.run();
  poster.join();
  EXPECT_EQ(local, (std::vector<int>{0, 1, 2, 3, 4}));
  ASSERT_EQ(remote.size(), static_cast<size_t>(kRemote));
  for (int i = 0; i < kRemote; ++i) {
    EXPECT_EQ(remote[static_cast<size_t>(i)], i);
  }
}

TEST(GMainRunLoopTest, NestedRunKeepsServingAndQuitEndsTheInnermostLevel) {
  GMainRunLoop loop;
  std::vector<std::string> trace;
  loop.post([&] {
    trace.push_back("outer task start");
    loop.post([&] {
      trace.push_back("inner task");
      loop.quit();
    });
    // Running again inside a task starts a nested level that still serves queued tasks. The inner
    // quit() ends only that level, so the outer task resumes, and its later post is served by the
    // outer run().
    loop.run();
    trace.push_back("outer task end");
    loop.post([&] {
      trace.push_back("last");
      loop.quit();
    });
  });
  loop.run();
  EXPECT_EQ(trace, (std::vector<std::string>{"outer task start", "inner task", "outer task end", "last"}));
}

TEST(GMainRunLoopTest, QuitFromAnotherThreadEndsRun) {
  GMainRunLoop loop;
  std::atomic<bool> started{false};
  loop.post([&] { started = true; });
  std::thread quitter([&] {
    // Quitting only after a task has run ensures quit() lands during run() rather than before it.
    while (!started) {
      std::this_thread::yield();
    }
    loop.quit();
  });
  loop.run();
  quitter.join();
  EXPECT_TRUE(started);
}

TEST(GMainRunLoopTest, WorkerThreadLoopServesItsOwnContext) {
  std::atomic<GMainRunLoop*> worker{nullptr};
  std::atomic<bool> ranOnWorker{false};
  std::thread thread([&] {
    // The loop lives on the worker thread, and worker is reset to nullptr once run() returns,
    // before the loop is destroyed.
    auto loop = GMainRunLoop::createForCurrentThread();
    worker = loop.get();
    loop->run();
    worker = nullptr;
  });
  while (!worker) {
    std::this_thread::yield();
  }
  GMainRunLoop* loop = worker;
  // Seen from the test thread, the worker's loop is not current; the posted task checks it again
  // on the worker.
  EXPECT_FALSE(loop->isCurrent());
  loop->post([&, loop] {
    ranOnWorker = loop->isCurrent();
    loop->quit();
  });
  thread.join();
  EXPECT_TRUE(ranOnWorker);
}

// The one test on real time: GLib timeout sources fire in deadline order, never early, and a
// cancelled or destroyed handle never fires.
TEST(GMainRunLoopTest, RealTimersFireInOrderNeverEarlyAndCancelStopsThem) {
  GMainRunLoop loop;
  Clock& clock = loop.clock();
  std::vector<int> fired;
  std::vector<Duration> lateness;
  const TimePoint start = clock.now();
  // Each timer records its id and how far past its own delay it fired, so a negative lateness
  // would mean it fired early.
  auto arm = [&](int id, Duration delay) {
    return loop.scheduleTimer(delay, 0ms, [&, id, delay] {
      fired.push_back(id);
      lateness.push_back(clock.now() - start - delay);
    });
  };
  auto t30 = arm(30, 30ms);
  auto t10 = arm(10, 10ms);
  auto t20 = arm(20, 20ms);
  // The 15 ms timer is cancelled and the 25 ms handle is dropped, so neither may appear in fired.
  // The 40 ms timer ends run() after the 30 ms one.
  auto cancelled = arm(15, 15ms);
  auto dropped = arm(25, 25ms);
  auto end = loop.scheduleTimer(40ms, 0ms, [&] { loop.quit(); });
  EXPECT_TRUE(cancelled->isValid());
  cancelled->cancel();
  EXPECT_FALSE(cancelled->isValid());
  dropped.reset();
  loop.run();
  EXPECT_EQ(fired, (std::vector<int>{10, 20, 30}));
  for (Duration late : lateness) {
    EXPECT_GE(late, Duration::zero());
  }
  // Once fired, the 10 ms timer's handle reports invalid, as the cancelled one did.
  EXPECT_FALSE(t10->isValid());
}

}  // namespace
}  // namespace tw
