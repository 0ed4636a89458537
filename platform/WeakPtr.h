#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "platform/Mutex.h"

namespace tw {

template <class T>
class WeakPtrFactory;

// A pointer to an object that work queued for later (timers, completions, answers) holds without
// owning it, and that finds nothing once the object is gone. Made by the object's WeakPtrFactory.
//
// get() and the bool test are for the thread that destroys the object (the main thread, for most
// owners): there a pointer found live stays valid for the rest of the task. From any other thread
// use withOwner, which holds off the object's destruction while it runs.
template <class T>
class WeakPtr {
 public:
  WeakPtr() = default;

  T* get() const { return state_ ? state_->owner.load() : nullptr; }
  explicit operator bool() const { return get() != nullptr; }

  // Runs use(owner) when the owner still exists, and keeps it from being destroyed until use has
  // returned; true when use ran. use must not destroy the owner.
  template <class Use>
  bool withOwner(Use&& use) const {
    if (!state_) return false;
    MutexLock lock(state_->mutex);
    T* owner = state_->owner.load();
    if (owner == nullptr) return false;
    std::forward<Use>(use)(*owner);
    return true;
  }

 private:
  friend class WeakPtrFactory<T>;
  struct State {
    explicit State(T* object) : owner(object) {}
    Mutex mutex;  // held while a use from withOwner runs
    std::atomic<T*> owner;
  };
  explicit WeakPtr(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

// Hands out the WeakPtrs of one object. The object keeps its factory as a member; the factory's
// destruction (or an earlier invalidateWeakPtrs) empties every pointer it made.
template <class T>
class WeakPtrFactory {
 public:
  explicit WeakPtrFactory(T* owner) : state_(std::make_shared<State>(owner)) {}
  ~WeakPtrFactory() { invalidateWeakPtrs(); }
  WeakPtrFactory(const WeakPtrFactory&) = delete;
  WeakPtrFactory& operator=(const WeakPtrFactory&) = delete;

  WeakPtr<T> weakPtr() const { return WeakPtr<T>(state_); }

  // Empties every pointer made so far: for an owner whose teardown must not be reached by queued
  // work from its first line. Waits for a use under way on another thread to return.
  void invalidateWeakPtrs() {
    MutexLock lock(state_->mutex);
    state_->owner.store(nullptr);
  }

 private:
  using State = typename WeakPtr<T>::State;
  std::shared_ptr<State> state_;
};

}  // namespace tw
