/*
 * Tests TWCacheUpdateChannel on its own, with a Recorder standing in for the page. While ready,
 * each update goes to the sender at once. While not ready it is queued, and setReady(true)
 * delivers the queue in the order raised. Tests cover the message shapes, queuing across
 * backgrounding, a rollback held for the next ready page, close(), and concurrent producers.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cache/TWCacheUpdateChannel.h"

namespace tw {
namespace {

struct Recorder {
  std::vector<Json> sent;
  // The sender captures this, so each Recorder is declared before its channel and outlives it.
  TWCacheUpdateChannel::Sender sender() {
    return [this](const Json& update) { sent.push_back(update); };
  }
};

TEST(TWCacheUpdateChannelTest, MessagesOfEveryListenerCall) {
  Recorder page;
  TWCacheUpdateChannel channel(page.sender());
  channel.setReady(true);
  channel.fireOnProgressEvent(3, 10);
  channel.fireOnErrorEvent("boom");
  channel.fireOnFinishEvent();
  // The status goes out as its numeric value.
  channel.updateStatus(TWCacheStatus::Downloading);
  channel.throwException("Failed to switch to cache version v9");
  const std::vector<Json> expected = {
      Json::parse(
          R"({"Task":"FireEvent","Content":{"Event":"onprogress","Progress":{"Loaded":3,"Total":10}}})"),
      Json::parse(R"({"Task":"FireEvent","Content":{"Event":"onerror","Error":{"Message":"boom"}}})"),
      Json::parse(R"({"Task":"FireEvent","Content":{"Event":"onfinish"}})"),
      Json::parse(R"({"Task":"UpdateStatus","Content":{"Status":3}})"),
      Json::parse(R"({"Task":"Exception","Content":{"Error":"Failed to switch to cache version v9"}})"),
  };
  EXPECT_EQ(page.sent, expected);
}

TEST(TWCacheUpdateChannelTest, QueuesWhileNotReadyAndDeliversInOrder) {
  Recorder page;
  TWCacheUpdateChannel channel(page.sender());
  channel.updateStatus(TWCacheStatus::Idle);  // before the page is ready
  channel.fireOnProgressEvent(1, 2);
  EXPECT_TRUE(page.sent.empty());
  channel.setReady(true);
  ASSERT_EQ(page.sent.size(), 2u);
  EXPECT_EQ(page.sent[0]["Task"], "UpdateStatus");
  EXPECT_EQ(page.sent[1]["Content"]["Progress"]["Loaded"], 1);

  channel.setReady(false);  // the app went to the background
  channel.fireOnProgressEvent(2, 2);
  channel.fireOnFinishEvent();
  EXPECT_EQ(page.sent.size(), 2u);
  channel.setReady(true);
  ASSERT_EQ(page.sent.size(), 4u);
  EXPECT_EQ(page.sent[2]["Content"]["Event"], "onprogress");
  EXPECT_EQ(page.sent[3]["Content"]["Event"], "onfinish");

  // After close(), events are dropped even though the channel is ready.
  channel.sendUpdateToJSApi(nullptr);
  channel.close();
  channel.fireOnFinishEvent();
  EXPECT_EQ(page.sent.size(), 4u);
}

// A rollback event, and every event after it, is held even while ready. The next setReady(true)
// delivers them with the rollback first.
TEST(TWCacheUpdateChannelTest, ARollbackIsForThePageThatComesNextNotTheOneBeingLeft) {
  Recorder page;
  TWCacheUpdateChannel channel(page.sender());
  channel.setReady(true);  // the page of the version on trial said "deviceready", then hung
  channel.fireOnRollbackEvent("v2", "v1", "the page was not ready within 15 s");
  channel.fireOnProgressEvent(1, 2);
  EXPECT_TRUE(page.sent.empty());
  channel.setReady(true);  // the start page of v1, loaded again
  ASSERT_EQ(page.sent.size(), 2u);
  EXPECT_EQ(page.sent[0], Json::parse(R"({"Task":"FireEvent","Content":{"Event":"onrollback","Rollback":)"
                                      R"({"Version":"v2","RunningVersion":"v1",)"
                                      R"("Reason":"the page was not ready within 15 s"}}})"));
  EXPECT_EQ(page.sent[1]["Content"]["Event"], "onprogress");
}

TEST(TWCacheUpdateChannelTest, ConcurrentEventsAreNeitherLostNorDoubledAcrossReadiness) {
  Recorder page;
  TWCacheUpdateChannel channel(page.sender());
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&channel, t] {
      for (int i = 0; i < kEach; ++i) channel.fireOnProgressEvent(t, i);
    });
  }
  // There are 200 flips and the last one, at 199, sets not ready, so events raised after it wait
  // in the queue.
  for (int flip = 0; flip < 200; ++flip) channel.setReady(flip % 2 == 0);
  for (auto& thread : threads) thread.join();
  // The final flush must deliver exactly the 2000 events, none lost and none doubled.
  channel.setReady(true);
  ASSERT_EQ(page.sent.size(), static_cast<size_t>(kThreads * kEach));
  // Each producer's events arrive in the order it raised them.
  std::vector<int64_t> next(kThreads, 0);
  for (const auto& update : page.sent) {
    const auto producer = update["Content"]["Progress"]["Loaded"].get<int64_t>();
    // Loaded carries the producer's index and Total its sequence number, so each producer's Totals
    // must read 0, 1, 2 and so on.
    EXPECT_EQ(update["Content"]["Progress"]["Total"].get<int64_t>(), next[producer]++);
  }
}

}  // namespace
}  // namespace tw
