#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/NotificationCenter.h"

namespace tw {
namespace {

TEST(NotificationCenterTest, DeliversByNameInRegistrationOrderWithSenderAndObject) {
  NotificationCenter center;
  std::vector<std::string> calls;
  int sender = 0;
  center.addObserver("A", [&](const Notification& n) {
    EXPECT_EQ(n.sender, &sender);
    calls.push_back("first " + n.object.value("k", ""));
  });
  center.addObserver("B", [&](const Notification&) { calls.push_back("other name"); });
  center.addObserver("A", [&](const Notification&) { calls.push_back("second"); });
  center.post({"A", &sender, Json{{"k", "v"}}});
  EXPECT_EQ(calls, (std::vector<std::string>{"first v", "second"}));
}

TEST(NotificationCenterTest, ObserversMayRemoveThemselvesAndOthersDuringDelivery) {
  NotificationCenter center;
  std::vector<std::string> calls;
  NotificationCenter::Token self = 0, later = 0;
  self = center.addObserver("N", [&](const Notification&) {
    calls.push_back("self");
    center.removeObserver(self);
    center.removeObserver(later);
  });
  center.addObserver("N", [&](const Notification&) {
    calls.push_back("middle");
    // Added during delivery: not part of this post.
    center.addObserver("N", [&](const Notification&) { calls.push_back("added"); });
  });
  later = center.addObserver("N", [&](const Notification&) { calls.push_back("later"); });
  center.post({"N", nullptr, nullptr});
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "middle"}));
  calls.clear();
  center.post({"N", nullptr, nullptr});
  EXPECT_EQ(calls, (std::vector<std::string>{"middle", "added"}));
}

TEST(NotificationCenterTest, DeliversOnThePostingThreadAndToleratesConcurrentUse) {
  NotificationCenter center;
  constexpr int kThreads = 4;
  constexpr int kPosts = 200;
  std::vector<std::thread::id> posters(kThreads);
  std::atomic<int> ownDeliveries{0};
  std::atomic<int> wrongThread{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      posters[static_cast<size_t>(t)] = std::this_thread::get_id();
      ++ready;
      while (ready.load() < kThreads) {
        std::this_thread::yield();
      }
      for (int i = 0; i < kPosts; ++i) {
        auto token = center.addObserver("T", [&, t](const Notification& n) {
          const int poster = n.object.get<int>();
          if (std::this_thread::get_id() != posters[static_cast<size_t>(poster)]) {
            ++wrongThread;
          }
          if (poster == t) {
            ++ownDeliveries;
          }
        });
        center.post({"T", nullptr, t});
        center.removeObserver(token);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(wrongThread.load(), 0);
  // Every post reached the observer its own thread had just added.
  EXPECT_EQ(ownDeliveries.load(), kThreads * kPosts);
}

TEST(NotificationCenterTest, DefaultCenterIsOneProcessWideInstance) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
  bool called = false;
  auto token =
      NotificationCenter::defaultCenter().addObserver("D", [&](const Notification&) { called = true; });
  NotificationCenter::defaultCenter().post({"D", nullptr, nullptr});
  NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_TRUE(called);
}

}  // namespace
}  // namespace tw
