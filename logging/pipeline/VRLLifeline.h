#pragma once

#include <memory>

namespace tw {

// Lets work queued for later (timers, store completions, answers of HTTP requests) find out
// whether the object that queued it still exists. The owner holds the lifeline; queued work holds
// a watch and checks it on the main thread, where the owner is also destroyed, so a live watch
// means the owner stays alive for the rest of that task.
class VRLLifeline {
 public:
  using Watch = std::weak_ptr<const void>;

  VRLLifeline() : token_(std::make_shared<char>()) {}
  VRLLifeline(const VRLLifeline&) = delete;
  VRLLifeline& operator=(const VRLLifeline&) = delete;

  Watch watch() const { return token_; }
  static bool alive(const Watch& watch) { return !watch.expired(); }

 private:
  std::shared_ptr<const void> token_;
};

}  // namespace tw
