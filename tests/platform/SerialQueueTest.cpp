/*
 * Checks that jobs sent with async run one at a time in the order they were sent, and that sync
 * runs its job on the queue, waits for it, and passes its exception to the caller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/SerialQueue.h"

namespace tw {
namespace {

TEST(SerialQueueTest, RunsJobsOneAtATimeInSubmissionOrder) {
  std::vector<int> order;
  std::atomic<int> inFlight{0};
  bool overlapped = false;
  {
    SerialQueue queue("test.serial");
    for (int i = 0; i < 500; ++i) {
      queue.async([&, i] {
        // inFlight rises above 1 only if two jobs run at once, so one overlap anywhere among the
        // 500 sets the flag for good.
        overlapped = overlapped || ++inFlight > 1;
        order.push_back(i);
        --inFlight;
      });
    }
  }  // the destructor runs what was submitted
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(order[static_cast<size_t>(i)], i);
  }
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueueTest, SyncWaitsRunsOnTheQueueAndPassesExceptions) {
  SerialQueue queue("test.sync");
  EXPECT_FALSE(queue.isCurrent());
  bool onQueue = false;
  int value = 0;
  queue.async([&] { value = 1; });
  // The async job was sent first and must finish first, so value goes from 1 to 10, not from 0 to
  // 0.
  queue.sync([&] {
    onQueue = queue.isCurrent();
    value *= 10;
  });
  EXPECT_TRUE(onQueue);
  EXPECT_EQ(value, 10);
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  queue.sync([&] { value = 2; });  // still serving
  EXPECT_EQ(value, 2);
}

}  // namespace
}  // namespace tw
