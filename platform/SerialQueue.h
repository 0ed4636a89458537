#pragma once

#include <condition_variable>
#include <deque>
#include <string>
#include <thread>

#include "platform/Mutex.h"
#include "platform/Task.h"

namespace tw {

// Runs jobs one at a time, in submission order, on one worker thread it owns. The destructor
// runs every job already submitted, then joins the thread.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Any thread.
  void async(Task task);

  // Runs task on the queue and waits for it. Must not be called from the queue itself.
  void sync(const Task& task);

  // True on the queue's worker thread.
  bool isCurrent() const;

 private:
  void loop();

  std::string label_;
  Mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> jobs_ TW_GUARDED_BY(mutex_);
  bool stopping_ TW_GUARDED_BY(mutex_) = false;
  std::thread worker_;
};

}  // namespace tw
