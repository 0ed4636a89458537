#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Json.h"

namespace tw {

struct Notification {
  std::string name;
  // Who posted it, compared by identity only (never dereferenced); null when anonymous.
  const void* sender = nullptr;
  // The notification's payload.
  Json object;
};

// In-process, thread-safe observer registry. Delivery is synchronous on the posting thread, in
// registration order; an observer may remove itself (or others) while being called.
class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification& notification)>;
  using Token = uint64_t;

  // The process-wide centre.
  static NotificationCenter& defaultCenter();

  // Observes name from any sender. Returns a token for removeObserver. Any thread.
  Token addObserver(const std::string& name, Observer observer);
  void removeObserver(Token token);

  // Calls every observer of notification.name on the calling thread.
  void post(const Notification& notification);

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<Observer> observer;
  };
  std::mutex mutex_;
  std::map<Token, Entry> observers_;
  Token nextToken_ = 1;
};

}  // namespace tw
