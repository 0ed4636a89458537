#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Mutex.h"

namespace tw {

// The one lock of a cache model (see TWCacheContext): recursive, because frames report progress to
// the engine, whose handlers change the model again on the same thread.
//
// Its holder may open a read-only stretch (ReadOnlyStretch): a time in which it promises only to
// read the model, such as a manifest write. A reader that asks for the model (Reader) meanwhile
// shares it with the holder instead of waiting for the stretch to end: a page request is not held
// up by a write that changes nothing. While a thread holds a share, its own lock() and unlock() of
// this lock do nothing, so the model's getters, which lock it themselves, work unchanged; a
// share must therefore never be used to change the model. The stretch ends only after every share
// is given back.
class TWModelLock {
 public:
  TWModelLock() = default;
  TWModelLock(const TWModelLock&) = delete;
  TWModelLock& operator=(const TWModelLock&) = delete;

  // For std::lock_guard and the like: the lock itself.
  void lock();
  void unlock();

  // Opened by the lock's holder, on its thread, for a stretch in which it only reads the model.
  class ReadOnlyStretch {
   public:
    explicit ReadOnlyStretch(TWModelLock& lock);
    ~ReadOnlyStretch();
    ReadOnlyStretch(const ReadOnlyStretch&) = delete;
    ReadOnlyStretch& operator=(const ReadOnlyStretch&) = delete;

   private:
    TWModelLock& lock_;
  };

  // The right to read the model for its scope: the lock itself, or a share of a read-only
  // stretch, whichever comes first.
  class Reader {
   public:
    explicit Reader(TWModelLock& lock);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // True when reading under a share: the model must not be changed.
    bool isShared() const { return shared_; }

   private:
    TWModelLock& lock_;
    bool shared_ = false;
  };

 private:
  // How long a waiting reader sleeps before it tries the lock again, should it miss a wake-up.
  static constexpr std::chrono::milliseconds kRetry{2};

  bool sharedOnThisThread() const;
  void wakeReaders();

  std::recursive_mutex mutex_;
  Mutex stateMutex_;
  std::condition_variable changed_;
  bool stretchOpen_ TW_GUARDED_BY(stateMutex_) = false;
  int shares_ TW_GUARDED_BY(stateMutex_) = 0;
  unsigned releases_ TW_GUARDED_BY(stateMutex_) = 0;
  // Read without the state's mutex by every unlock(), which wakes readers only when one waits.
  std::atomic<int> waitingReaders_ = 0;
};

}  // namespace tw
