/*
 * Checks that a WeakPtr taken from an owner's WeakPtrFactory finds the owner only while it lives.
 * Destroying the owner also waits for a withOwner call already running on another thread, so the
 * owner is never destroyed while that call is using it.
 */
#include "platform/WeakPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace tw {
namespace {

struct Owner {
  int value = 7;
  WeakPtrFactory<Owner> weakFactory{this};
};

TEST(WeakPtrTest, FindsTheOwnerUntilItIsGone) {
  auto owner = std::make_unique<Owner>();
  const WeakPtr<Owner> weak = owner->weakFactory.weakPtr();
  EXPECT_EQ(weak.get(), owner.get());
  int seen = 0;
  EXPECT_TRUE(weak.withOwner([&](Owner& alive) { seen = alive.value; }));
  EXPECT_EQ(seen, 7);

  owner.reset();
  EXPECT_FALSE(weak);
  EXPECT_FALSE(weak.withOwner([&](Owner&) { seen = 0; }));
  // The callback did not run once the owner was gone, so seen still holds the 7 read before.
  EXPECT_EQ(seen, 7);
  EXPECT_FALSE(WeakPtr<Owner>());
}

TEST(WeakPtrTest, TheOwnerIsNotDestroyedWhileAnotherThreadUsesIt) {
  auto owner = std::make_unique<Owner>();
  const WeakPtr<Owner> weak = owner->weakFactory.weakPtr();
  std::promise<void> useStarted;
  std::atomic<bool> useEnded{false};
  std::thread user([&] {
    weak.withOwner([&](Owner& alive) {
      // The promise lets the main thread destroy the owner only after this use has begun; the 200
      // ms sleep keeps the use running while that happens.
      useStarted.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      alive.value = 8;
      useEnded = true;
    });
  });
  useStarted.get_future().wait();
  owner.reset();  // waits for the use under way
  EXPECT_TRUE(useEnded);
  user.join();
  EXPECT_FALSE(weak.withOwner([](Owner&) {}));
}

}  // namespace
}  // namespace tw
