#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "logging/pipeline/VRLBufferedOutput.h"
#include "logging/pipeline/VRLLogStore.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "tests/test_util/ManualRunLoop.h"

namespace tw::testing {

// Installs a ManualRunLoop as the main loop for one test.
class MainLoopFixture {
 public:
  MainLoopFixture() : loop_(std::make_shared<ManualRunLoop>()) { RunLoop::setMain(loop_); }

  ManualRunLoop& loop() { return *loop_; }

  // Runs the main loop until done() holds, without moving the virtual clock. Work finishing on
  // the store's queue arrives as posts; this waits for them (never for timers).
  void runUntil(const std::function<bool()>& done, const char* what = "condition") {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (true) {
      loop_->runUntilIdle();
      if (done()) {
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        FAIL() << "timed out waiting for " << what;
        return;
      }
      std::this_thread::yield();
    }
  }

 private:
  std::shared_ptr<ManualRunLoop> loop_;
};

// Counts one notification name posted by one sender.
class NotificationCounter {
 public:
  NotificationCounter(std::string name, const void* sender) : sender_(sender) {
    token_ = NotificationCenter::defaultCenter().addObserver(std::move(name), [this](const Notification& n) {
      if (n.sender == sender_) {
        std::lock_guard lock(mutex_);
        ++count_;
      }
    });
  }
  ~NotificationCounter() { NotificationCenter::defaultCenter().removeObserver(token_); }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  const void* sender_;
  NotificationCenter::Token token_ = 0;
  mutable std::mutex mutex_;
  int count_ = 0;
};

// How many times part occurs in text (lines of the device log, for instance).
inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// How many logs of output the store holds, once every request made before has completed.
inline size_t storedCount(MainLoopFixture& main, VRLLogStore& store, const VRLOutput& output) {
  std::optional<size_t> count;
  store.retrieveLogsForOutput(output, [&](std::vector<VRLLog> logs) { count = logs.size(); });
  main.runUntil([&] { return count.has_value(); }, "stored logs");
  return count.value_or(0);
}

}  // namespace tw::testing
