#include "platform/OperationQueue.h"

#include <algorithm>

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
  workers_.reserve(static_cast<size_t>(maxConcurrent_));
  for (int i = 0; i < maxConcurrent_; ++i) {
    workers_.emplace_back([this] { worker(); });
  }
}

OperationQueue::~OperationQueue() {
  {
    std::lock_guard lock(mutex_);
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
}

void OperationQueue::add(std::shared_ptr<Operation> operation) {
  if (!operation) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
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
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queued_.empty() && running_.empty(); });
}

size_t OperationQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  return queued_.size() + running_.size();
}

void OperationQueue::worker() {
  for (;;) {
    std::shared_ptr<Operation> op;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      if (stopping_ && queued_.empty()) {
        return;
      }
      op = std::move(queued_.front());
      queued_.pop_front();
      if (op->isCancelled()) {
        // Cancelled while queued: it never starts.
        if (queued_.empty() && running_.empty()) {
          idle_.notify_all();
        }
        continue;
      }
      running_.push_back(op);
    }
    op->main();
    {
      std::lock_guard lock(mutex_);
      running_.erase(std::find(running_.begin(), running_.end(), op));
      if (queued_.empty() && running_.empty()) {
        idle_.notify_all();
      }
    }
  }
}

}  // namespace tw
