#include "cache/TWModelLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace tw {
namespace {

using namespace std::chrono_literals;

// What a reader on another thread saw of the model, and when.
std::future<int> readOn(TWModelLock& lock, const int& model) {
  return std::async(std::launch::async, [&lock, &model] {
    TWModelLock::Reader reader(lock);
    // The model's getters take the lock themselves: under a share that must not block either.
    std::lock_guard getter(lock);
    return model;
  });
}

TEST(TWModelLockTest, AReaderSharesTheModelWithAHolderThatOnlyReadsIt) {
  TWModelLock lock;
  int model = 1;
  std::lock_guard holder(lock);
  TWModelLock::ReadOnlyStretch stretch(lock);
  auto read = readOn(lock, model);
  ASSERT_EQ(read.wait_for(30s), std::future_status::ready) << "the reader waited for the holder";
  EXPECT_EQ(read.get(), 1);
}

TEST(TWModelLockTest, AReaderWaitsForAHolderThatMayChangeTheModelAndSeesItsChange) {
  TWModelLock lock;
  int model = 1;
  std::future<int> read;
  {
    std::lock_guard holder(lock);
    read = readOn(lock, model);
    EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout) << "read while the model was changing";
    model = 2;
  }
  EXPECT_EQ(read.get(), 2);
}

TEST(TWModelLockTest, AReaderAlreadyWaitingGetsInWhenTheHolderStartsOnlyReading) {
  TWModelLock lock;
  int model = 1;
  std::lock_guard holder(lock);
  model = 2;
  auto read = readOn(lock, model);
  EXPECT_EQ(read.wait_for(100ms), std::future_status::timeout);
  TWModelLock::ReadOnlyStretch stretch(lock);
  ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(read.get(), 2);
}

TEST(TWModelLockTest, TheStretchEndsOnlyAfterEveryShareIsGivenBack) {
  TWModelLock lock;
  std::promise<void> shared;
  std::promise<void> giveBack;
  std::atomic<bool> doneReading = false;
  std::future<void> reader;
  std::future<void> release;
  std::lock_guard holder(lock);
  {
    TWModelLock::ReadOnlyStretch stretch(lock);
    reader = std::async(std::launch::async, [&] {
      TWModelLock::Reader share(lock);
      EXPECT_TRUE(share.isShared());
      shared.set_value();
      giveBack.get_future().wait();
      // Still inside the share: the stretch must not have ended yet.
      doneReading = true;
    });
    shared.get_future().wait();
    // The stretch's end must wait for the share: the reader is let go from another thread.
    release = std::async(std::launch::async, [&] {
      std::this_thread::sleep_for(100ms);
      giveBack.set_value();
    });
  }
  // Past the stretch: the share was given back, so the holder may change the model again.
  EXPECT_TRUE(doneReading);
  reader.get();
}

TEST(TWModelLockTest, AStretchLetsNoOneChangeTheModel) {
  TWModelLock lock;
  int model = 1;
  std::future<void> writer;
  {
    std::lock_guard holder(lock);
    TWModelLock::ReadOnlyStretch stretch(lock);
    writer = std::async(std::launch::async, [&] {
      std::lock_guard other(lock);
      model = 2;
    });
    EXPECT_EQ(writer.wait_for(200ms), std::future_status::timeout) << "a change got in during a stretch";
    EXPECT_EQ(model, 1);
  }
  writer.get();
  EXPECT_EQ(model, 2);
}

TEST(TWModelLockTest, TheHolderReadsWithoutWaitingForItself) {
  TWModelLock lock;
  std::lock_guard holder(lock);
  TWModelLock::Reader reader(lock);
  EXPECT_FALSE(reader.isShared());
}

}  // namespace
}  // namespace tw
