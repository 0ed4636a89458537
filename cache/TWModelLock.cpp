#include "cache/TWModelLock.h"

namespace tw {

namespace {

// The lock whose read-only stretch this thread shares, and how many Readers on this thread hold
// that share.
thread_local const TWModelLock* tSharedLock = nullptr;
thread_local int tShareDepth = 0;

}  // namespace

bool TWModelLock::sharedOnThisThread() const { return tSharedLock == this; }

void TWModelLock::lock() {
  if (sharedOnThisThread()) return;
  mutex_.lock();
}

void TWModelLock::unlock() {
  if (sharedOnThisThread()) return;
  mutex_.unlock();
  if (waitingReaders_.load() > 0) wakeReaders();
}

void TWModelLock::wakeReaders() {
  {
    MutexLock state(stateMutex_);
    ++releases_;
  }
  changed_.notify_all();
}

TWModelLock::ReadOnlyStretch::ReadOnlyStretch(TWModelLock& lock) : lock_(lock) {
  {
    MutexLock state(lock_.stateMutex_);
    lock_.stretchOpen_ = true;
  }
  lock_.changed_.notify_all();
}

TWModelLock::ReadOnlyStretch::~ReadOnlyStretch() {
  MutexLock state(lock_.stateMutex_);
  lock_.stretchOpen_ = false;
  while (lock_.shares_ > 0) state.wait(lock_.changed_);
}

TWModelLock::Reader::Reader(TWModelLock& lock) : lock_(lock) {
  if (lock_.sharedOnThisThread()) {
    shared_ = true;
    ++tShareDepth;
    return;
  }
  // Also taken at once by the lock's holder itself: the lock is recursive.
  if (lock_.mutex_.try_lock()) return;
  // A thread that shares another model's stretch waits for this one's lock itself: its lock()
  // calls must keep meaning the other model.
  const bool mayShare = tSharedLock == nullptr;
  MutexLock state(lock_.stateMutex_);
  ++lock_.waitingReaders_;
  for (;;) {
    if (mayShare && lock_.stretchOpen_) {
      ++lock_.shares_;
      shared_ = true;
      tSharedLock = &lock_;
      tShareDepth = 1;
      break;
    }
    // Never blocks, so it may be tried while holding the state.
    if (lock_.mutex_.try_lock()) break;
    const unsigned seen = lock_.releases_;
    while (seen == lock_.releases_ && !(mayShare && lock_.stretchOpen_)) {
      if (!state.waitFor(lock_.changed_, kRetry)) break;
    }
  }
  --lock_.waitingReaders_;
}

TWModelLock::Reader::~Reader() {
  if (!shared_) {
    lock_.unlock();
    return;
  }
  if (--tShareDepth > 0) return;
  tSharedLock = nullptr;
  {
    MutexLock state(lock_.stateMutex_);
    --lock_.shares_;
  }
  lock_.changed_.notify_all();
}

}  // namespace tw
