#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Task.h"

namespace tw {

// One job of an OperationQueue. A running operation checks isCancelled() at its own pace;
// cancelling a queued one guarantees it never starts.
class Operation {
 public:
  virtual ~Operation() = default;

  virtual void main() = 0;

  void cancel() { cancelled_.store(true); }
  bool isCancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

// Runs up to maxConcurrent operations at a time on worker threads it owns, in submission order.
// The destructor cancels what is queued, waits for running operations, and joins its threads.
class OperationQueue {
 public:
  OperationQueue(std::string label, int maxConcurrent);
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // Any thread.
  void add(std::shared_ptr<Operation> operation);
  void add(Task task);

  // Marks every queued and running operation cancelled; queued ones are dropped.
  void cancelAll();

  // Blocks until no operation is queued or running. Not from a queue thread.
  void waitUntilAllFinished();

  int maxConcurrent() const { return maxConcurrent_; }
  size_t operationCount() const;

 private:
  void worker();

  std::string label_;
  int maxConcurrent_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::shared_ptr<Operation>> queued_;
  std::vector<std::shared_ptr<Operation>> running_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tw
