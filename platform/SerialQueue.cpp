/*
 * One worker thread takes jobs in order from a deque guarded by mutex_; async appends and wakes
 * it, sync waits on a promise, and the destructor sets stopping_ so the worker finishes every
 * queued job before the join.
 */
#include "platform/SerialQueue.h"

#include <future>

namespace tw {

// worker_ is declared last, so the mutex, deque and flag exist before the thread starts looping.
SerialQueue::SerialQueue(std::string label) : label_(std::move(label)), worker_([this] { loop(); }) {}

SerialQueue::~SerialQueue() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  worker_.join();
}

void SerialQueue::async(Task task) {
  {
    MutexLock lock(mutex_);
    jobs_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void SerialQueue::sync(const Task& task) {
  std::promise<void> done;
  // Capturing by reference holds because sync blocks until the job has run; an exception from task
  // is rethrown in the caller.
  async([&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

void SerialQueue::loop() {
  for (;;) {
    Task job;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && jobs_.empty()) {
        lock.wait(wake_);
      }
      // Jobs submitted before destruction still run: callers rely on async work being done.
      if (jobs_.empty()) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace tw
