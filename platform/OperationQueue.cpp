#include "platform/OperationQueue.h"

#include <algorithm>
#include <system_error>

namespace tw {
namespace {

class TaskOperation final : public Operation {
 public:
  explicit TaskOperation(Task task) : task_(std::move(task)) {}
  void main() override { task_(); }

 private:
  Task task_;
};

}  // namespace

OperationQueue::OperationQueue(std::string label, int maxConcurrent)
    : label_(std::move(label)), maxConcurrent_(std::max(1, maxConcurrent)) {
  const int wanted = maxConcurrent_;
  workers_.reserve(static_cast<size_t>(wanted));
  for (int i = 0; i < wanted; ++i) {
    try {
      workers_.emplace_back([this] { worker(); });
    } catch (const std::system_error&) {
      // The system has no more threads to give. With some, the queue runs narrower; with none it
      // could never run anything, and the caller hears so.
      if (workers_.empty()) throw;
      MutexLock lock(mutex_);
      maxConcurrent_ = static_cast<int>(workers_.size());
      break;
    }
  }
}

namespace {

// Set while this thread runs an asynchronous operation's main(): an operation that finishes
// inside it leaves the next one to a worker rather than nesting ever deeper.
thread_local bool startingAsynchronously = false;

}  // namespace

void Operation::finish() {
  if (OperationQueue* queue = queue_.exchange(nullptr)) queue->release(*this, !startingAsynchronously);
}

OperationQueue::~OperationQueue() {
  {
    MutexLock lock(mutex_);
    for (auto& op : queued_) {
      op->cancel();
    }
    queued_.clear();
    stopping_ = true;
  }
  wake_.notify_all();
  idle_.notify_all();
  for (auto& thread : workers_) {
    thread.join();
  }
  // Asynchronous operations still running call back into the queue when they finish.
  MutexLock lock(mutex_);
  while (!running_.empty()) {
    lock.wait(idle_);
  }
}

void OperationQueue::add(std::shared_ptr<Operation> operation) {
  if (!operation) {
    return;
  }
  {
    MutexLock lock(mutex_);
    if (stopping_) {
      operation->cancel();
      return;
    }
    queued_.push_back(std::move(operation));
  }
  wake_.notify_one();
}

void OperationQueue::add(Task task) { add(std::make_shared<TaskOperation>(std::move(task))); }

void OperationQueue::cancelAll() {
  {
    MutexLock lock(mutex_);
    for (auto& op : queued_) {
      op->cancel();
    }
    queued_.clear();
    for (auto& op : running_) {
      op->cancel();
    }
  }
  idle_.notify_all();
}

void OperationQueue::waitUntilAllFinished() {
  MutexLock lock(mutex_);
  while (!queued_.empty() || !running_.empty()) {
    lock.wait(idle_);
  }
}

int OperationQueue::maxConcurrent() const {
  MutexLock lock(mutex_);
  return maxConcurrent_;
}

size_t OperationQueue::operationCount() const {
  MutexLock lock(mutex_);
  return queued_.size() + running_.size();
}

std::shared_ptr<Operation> OperationQueue::takeNextLocked(bool asynchronousOnly) {
  while (!queued_.empty() && running_.size() < static_cast<size_t>(maxConcurrent_)) {
    if (asynchronousOnly && !queued_.front()->isAsynchronous()) return nullptr;
    std::shared_ptr<Operation> op = std::move(queued_.front());
    queued_.pop_front();
    if (op->isCancelled()) {
      // Cancelled while queued: it never starts.
      if (queued_.empty() && running_.empty()) {
        idle_.notify_all();
      }
      continue;
    }
    op->queue_.store(this);
    running_.push_back(op);
    return op;
  }
  return nullptr;
}

void OperationQueue::start(const std::shared_ptr<Operation>& op) {
  if (!op->isAsynchronous()) {
    op->main();
    op->finish();
    return;
  }
  bool outer = !startingAsynchronously;
  startingAsynchronously = true;
  op->main();
  if (outer) startingAsynchronously = false;
}

void OperationQueue::release(Operation& op, bool startNextHere) {
  std::shared_ptr<Operation> ended;  // let go after the lock, in case it is the last reference
  std::shared_ptr<Operation> next;
  {
    // Everything that touches the queue happens under the lock: once the last running operation
    // is out, the destructor may go ahead. The next operation, if any, keeps the queue alive.
    MutexLock lock(mutex_);
    auto it = std::find_if(running_.begin(), running_.end(),
                           [&](const std::shared_ptr<Operation>& item) { return item.get() == &op; });
    ended = std::move(*it);
    running_.erase(it);
    if (startNextHere && !stopping_) next = takeNextLocked(true);
    if (!next) wake_.notify_one();
    if (queued_.empty() && running_.empty()) {
      idle_.notify_all();
    }
  }
  if (next) start(next);
}

void OperationQueue::worker() {
  for (;;) {
    std::shared_ptr<Operation> op;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && (queued_.empty() || running_.size() >= static_cast<size_t>(maxConcurrent_))) {
        lock.wait(wake_);
      }
      if (stopping_ && queued_.empty()) {
        return;
      }
      op = takeNextLocked(false);
    }
    if (op) start(op);
  }
}

}  // namespace tw
