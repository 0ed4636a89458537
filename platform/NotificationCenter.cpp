#include "platform/NotificationCenter.h"

#include <utility>
#include <vector>

namespace tw {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer) {
  std::lock_guard lock(mutex_);
  Token token = nextToken_++;
  observers_.emplace(token, Entry{name, std::make_shared<Observer>(std::move(observer))});
  return token;
}

void NotificationCenter::removeObserver(Token token) {
  std::lock_guard lock(mutex_);
  observers_.erase(token);
}

void NotificationCenter::post(const Notification& notification) {
  // Snapshot the matching observers so they run without the lock held: an observer may add or
  // remove observers, or post again.
  std::vector<std::pair<Token, std::shared_ptr<Observer>>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, entry] : observers_) {
      if (entry.name == notification.name) {
        targets.emplace_back(token, entry.observer);
      }
    }
  }
  for (const auto& [token, observer] : targets) {
    {
      // One removed by an earlier observer of this same post is not called any more.
      std::lock_guard lock(mutex_);
      if (observers_.find(token) == observers_.end()) {
        continue;
      }
    }
    (*observer)(notification);
  }
}

}  // namespace tw
