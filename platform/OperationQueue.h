#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "platform/Task.h"

namespace tw {

class OperationQueue;

// One job of an OperationQueue. A running operation checks isCancelled() at its own pace;
// cancelling a queued one guarantees it never starts.
//
// An asynchronous operation's main() only starts its work and returns; the operation keeps its
// slot of the queue until it calls finish(). No thread waits for it meanwhile, and the thread that
// finishes it starts the next asynchronous operation in line at once.
class Operation {
 public:
  virtual ~Operation() = default;

  virtual void main() = 0;
  virtual bool isAsynchronous() const { return false; }

  void cancel() { cancelled_.store(true); }
  bool isCancelled() const { return cancelled_.load(); }

 protected:
  // Ends an asynchronous operation: its slot is free again. Once; later calls do nothing. Must
  // not be called with a lock held that the next operation's main() takes.
  void finish();

 private:
  friend class OperationQueue;
  std::atomic<bool> cancelled_{false};
  std::atomic<OperationQueue*> queue_{nullptr};
};

// Runs up to maxConcurrent operations at a time, in submission order: synchronous ones on worker
// threads it owns, asynchronous ones started there or by the thread that finishes the one before.
// The destructor cancels what is queued, waits for running operations (asynchronous ones until
// they finish), and joins its threads.
class OperationQueue {
 public:
  // Starts one worker thread per slot. When the system refuses a thread the queue keeps the ones it
  // got and its width shrinks to match; when it refuses the first, this throws std::system_error.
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

  // The width it runs with (lower than asked when threads ran out).
  int maxConcurrent() const;
  size_t operationCount() const;

 private:
  friend class Operation;

  void worker();
  // Pops the next queued operation that may start now and counts it running; null when none may.
  // Cancelled ones are dropped on the way. With the lock held.
  std::shared_ptr<Operation> takeNextLocked(bool asynchronousOnly) TW_REQUIRES(mutex_);
  void start(const std::shared_ptr<Operation>& operation);
  void release(Operation& operation, bool startNextHere);

  std::string label_;
  int maxConcurrent_ TW_GUARDED_BY(mutex_);
  mutable Mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::shared_ptr<Operation>> queued_ TW_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<Operation>> running_ TW_GUARDED_BY(mutex_);
  bool stopping_ TW_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;
};

}  // namespace tw
