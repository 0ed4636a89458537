#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/OperationQueue.h"

namespace tw {
namespace {

// A gate the test opens when it wants blocked operations to go on.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Counts how many run at once and waits for the gate.
class GatedOperation final : public Operation {
 public:
  GatedOperation(Gate& gate, std::atomic<int>& running, std::atomic<int>& peak, std::atomic<int>& started)
      : gate_(gate), running_(running), peak_(peak), started_(started) {}
  void main() override {
    ++started_;
    const int now = ++running_;
    int seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
    gate_.wait();
    sawCancel = isCancelled();
    --running_;
  }
  std::atomic<bool> sawCancel{false};

 private:
  Gate& gate_;
  std::atomic<int>& running_;
  std::atomic<int>& peak_;
  std::atomic<int>& started_;
};

TEST(OperationQueueTest, WidthOneRunsInSubmissionOrder) {
  OperationQueue queue("test.ops", 1);
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) {
    queue.add([&, i] { order.push_back(i); });
  }
  queue.waitUntilAllFinished();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(order[static_cast<size_t>(i)], i);
  }
  EXPECT_EQ(queue.operationCount(), 0u);
}

TEST(OperationQueueTest, NeverRunsMoreThanItsWidth) {
  for (int width : {1, 2, 3}) {
    OperationQueue queue("test.width", width);
    Gate gate;
    std::atomic<int> running{0}, peak{0}, started{0};
    for (int i = 0; i < 8; ++i) {
      queue.add(std::make_shared<GatedOperation>(gate, running, peak, started));
    }
    while (started.load() < width) {
      std::this_thread::yield();
    }
    EXPECT_EQ(queue.operationCount(), 8u);
    gate.open();
    queue.waitUntilAllFinished();
    EXPECT_EQ(peak.load(), width) << "width " << width;
    EXPECT_EQ(started.load(), 8);
  }
}

TEST(OperationQueueTest, CancelAllDropsQueuedAndFlagsRunning) {
  OperationQueue queue("test.cancel", 2);
  Gate gate;
  std::atomic<int> running{0}, peak{0}, started{0};
  std::vector<std::shared_ptr<GatedOperation>> ops;
  for (int i = 0; i < 6; ++i) {
    ops.push_back(std::make_shared<GatedOperation>(gate, running, peak, started));
    queue.add(ops.back());
  }
  while (started.load() < 2) {
    std::this_thread::yield();
  }
  queue.cancelAll();
  gate.open();
  queue.waitUntilAllFinished();
  EXPECT_EQ(started.load(), 2);  // the queued four never started
  EXPECT_TRUE(ops[0]->sawCancel);
  EXPECT_TRUE(ops[1]->sawCancel);
  for (auto& op : ops) {
    EXPECT_TRUE(op->isCancelled());
  }
  // The queue keeps working after a cancel.
  std::atomic<bool> ranLater{false};
  queue.add([&] { ranLater = true; });
  queue.waitUntilAllFinished();
  EXPECT_TRUE(ranLater);
}

TEST(OperationQueueTest, OperationCancelledBeforeItStartsNeverRuns) {
  OperationQueue queue("test.precancel", 1);
  Gate gate;
  std::atomic<int> running{0}, peak{0}, started{0};
  auto blocker = std::make_shared<GatedOperation>(gate, running, peak, started);
  auto victim = std::make_shared<GatedOperation>(gate, running, peak, started);
  queue.add(blocker);
  queue.add(victim);
  victim->cancel();
  gate.open();
  queue.waitUntilAllFinished();
  EXPECT_EQ(started.load(), 1);
}

TEST(OperationQueueTest, DestructorDropsQueuedAndWaitsForRunning) {
  Gate gate;
  std::atomic<int> running{0}, peak{0}, started{0};
  auto first = std::make_shared<GatedOperation>(gate, running, peak, started);
  auto second = std::make_shared<GatedOperation>(gate, running, peak, started);
  std::thread opener;
  {
    OperationQueue queue("test.dtor", 1);
    queue.add(first);
    queue.add(second);
    while (started.load() < 1) {
      std::this_thread::yield();
    }
    // Opens the gate only once the destructor has dropped the queued operation.
    opener = std::thread([&] {
      while (!second->isCancelled()) {
        std::this_thread::yield();
      }
      gate.open();
    });
  }
  opener.join();
  EXPECT_EQ(running.load(), 0);  // the running one finished before the destructor returned
  EXPECT_EQ(started.load(), 1);
  EXPECT_TRUE(second->isCancelled());
}

// Starts, records the thread it started on, and holds its slot until the test ends it.
class HeldOperation final : public Operation {
 public:
  void main() override {
    startedOn = std::this_thread::get_id();
    started = true;
  }
  bool isAsynchronous() const override { return true; }
  void end() { finish(); }

  std::atomic<bool> started{false};
  std::thread::id startedOn;
};

TEST(OperationQueueTest, AsynchronousOperationsHoldTheirSlotUntilTheyFinish) {
  OperationQueue queue("test.async", 2);
  std::vector<std::shared_ptr<HeldOperation>> ops;
  for (int i = 0; i < 5; ++i) {
    ops.push_back(std::make_shared<HeldOperation>());
    queue.add(ops.back());
  }
  while (!ops[0]->started || !ops[1]->started) {
    std::this_thread::yield();
  }
  // main() has returned for both, yet they fill the width: nothing else starts.
  EXPECT_FALSE(ops[2]->started);
  EXPECT_EQ(queue.operationCount(), 5u);

  // The thread that finishes one starts the next one in line, before finish() returns.
  std::thread finisher([&] {
    ops[0]->end();
    EXPECT_TRUE(ops[2]->started);
    EXPECT_EQ(ops[2]->startedOn, std::this_thread::get_id());
    ops[0]->end();  // a second call does nothing
  });
  finisher.join();
  EXPECT_FALSE(ops[3]->started);
  EXPECT_EQ(queue.operationCount(), 4u);

  // One cancelled while queued never starts; the queue goes on past it.
  ops[3]->cancel();
  ops[1]->end();
  ops[2]->end();
  while (!ops[4]->started) {
    std::this_thread::yield();
  }
  ops[4]->end();
  queue.waitUntilAllFinished();
  EXPECT_FALSE(ops[3]->started);
  EXPECT_EQ(queue.operationCount(), 0u);
}

// Finishes inside its own main(), as a download with nothing to fetch does.
class InstantOperation final : public Operation {
 public:
  explicit InstantOperation(std::atomic<int>& runs) : runs_(runs) {}
  void main() override {
    ++runs_;
    finish();
  }
  bool isAsynchronous() const override { return true; }

 private:
  std::atomic<int>& runs_;
};

TEST(OperationQueueTest, AsynchronousOperationsFinishingInsideMainAllRun) {
  OperationQueue queue("test.async.instant", 1);
  std::atomic<int> runs{0};
  for (int i = 0; i < 20000; ++i) queue.add(std::make_shared<InstantOperation>(runs));
  queue.waitUntilAllFinished();
  EXPECT_EQ(runs.load(), 20000);
}

TEST(OperationQueueTest, DestructorWaitsForAnAsynchronousOperationToFinish) {
  auto held = std::make_shared<HeldOperation>();
  std::atomic<bool> ended{false};
  std::thread ender;
  {
    OperationQueue queue("test.async.dtor", 1);
    queue.add(held);
    while (!held->started) {
      std::this_thread::yield();
    }
    ender = std::thread([&] {
      ended = true;
      held->end();
    });
  }
  EXPECT_TRUE(ended.load());
  ender.join();
}

// Caps this process's address space a few thread stacks above what it maps now, so the system
// refuses threads the way it does when it runs out of them. Only in a death-test child.
void leaveRoomForThreads(size_t stacks) {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  pthread_attr_t attributes;
  size_t stackSize = 0;
  pthread_attr_init(&attributes);
  pthread_attr_getstacksize(&attributes, &stackSize);
  pthread_attr_destroy(&attributes);
  const rlim_t limit =
      pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + stacks * stackSize + stackSize / 2;
  const rlimit cap{limit, limit};
  ::setrlimit(RLIMIT_AS, &cap);
}

TEST(OperationQueueDeathTest, ThreadsTheSystemRefusesNarrowTheQueueOrFailItWithAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer maps its shadow memory beyond any address-space cap";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Room for two thread stacks: the queue runs two wide, and every operation still runs.
  EXPECT_EXIT(
      {
        leaveRoomForThreads(2);
        OperationQueue queue("test.narrow", 64);
        std::atomic<int> runs{0};
        for (int i = 0; i < 100; ++i) queue.add([&] { ++runs; });
        queue.waitUntilAllFinished();
        const int width = queue.maxConcurrent();
        std::exit(width >= 1 && width < 64 && runs.load() == 100 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // No room at all: an error the caller can catch, not a terminate.
  EXPECT_EXIT(
      {
        leaveRoomForThreads(0);
        try {
          OperationQueue queue("test.none", 4);
        } catch (const std::system_error&) {
          std::exit(0);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tw
