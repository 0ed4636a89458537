#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace tw {

// The cache model's lock: recursive, because frames report progress to the engine, whose handlers
// change the model again on the same thread; and able to let go of every hold a thread has for a
// while (Released), so that slow work on a snapshot (writing the manifest) runs without holding up
// the threads that answer requests, whatever depth of calls it is reached from.
//
// Lockable: use it with std::lock_guard or std::unique_lock.
class TWModelLock {
 public:
  void lock() {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      ++depth_;
      return;
    }
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
  }

  bool try_lock() {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
      ++depth_;
      return true;
    }
    if (!mutex_.try_lock()) return false;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }

  void unlock() {
    if (--depth_ > 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }

  bool heldByThisThread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  // Lets go of every hold of the calling thread, and takes them all again when it goes out of
  // scope. Nothing read under the lock before stays true across it: callers take what they need
  // first (a snapshot) and look again afterwards. The thread must hold the lock.
  class Released {
   public:
    explicit Released(TWModelLock& lock) : lock_(lock), depth_(lock.depth_) {
      lock_.depth_ = 0;
      lock_.owner_.store(std::thread::id(), std::memory_order_relaxed);
      lock_.mutex_.unlock();
    }
    ~Released() {
      lock_.mutex_.lock();
      lock_.owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
      lock_.depth_ = depth_;
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

   private:
    TWModelLock& lock_;
    int depth_;
  };

 private:
  std::mutex mutex_;
  // The holding thread. Only that thread ever finds its own id here, so a relaxed read tells a
  // thread whether it holds the lock; depth_ is touched by the holder alone.
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

}  // namespace tw
