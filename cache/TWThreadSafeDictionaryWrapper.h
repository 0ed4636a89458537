#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Mutex.h"

namespace tw {

// A dictionary behind a lock: each operation holds the lock for its whole duration. Value must
// have an empty state (V{}), given for a missing key; a shared pointer is the usual value. Any
// thread.
template <typename Value>
class TWThreadSafeDictionaryWrapper {
 public:
  std::vector<std::string> allKeys() const {
    MutexLock lock(mutex_);
    std::vector<std::string> keys;
    keys.reserve(dictionary_.size());
    for (const auto& [key, value] : dictionary_) keys.push_back(key);
    return keys;
  }

  // The value under key, or the empty value when the key is missing or absent.
  Value objectForKey(const std::optional<std::string>& key) const {
    if (!key) return Value{};
    MutexLock lock(mutex_);
    auto it = dictionary_.find(*key);
    return it == dictionary_.end() ? Value{} : it->second;
  }
  Value valueForKey(const std::optional<std::string>& key) const { return objectForKey(key); }

  // Files value under key; a missing key (or an empty value) does nothing.
  void setObject(Value value, const std::optional<std::string>& key) {
    if (!key || !value) return;
    MutexLock lock(mutex_);
    dictionary_[*key] = std::move(value);
  }

  // Like setObject, except that an empty value removes the key.
  void setValue(Value value, const std::optional<std::string>& key) {
    if (!key) return;
    MutexLock lock(mutex_);
    if (!value) {
      dictionary_.erase(*key);
    } else {
      dictionary_[*key] = std::move(value);
    }
  }

  // A copy of the whole dictionary, taken under the lock.
  std::map<std::string, Value> dictionary() const {
    MutexLock lock(mutex_);
    return dictionary_;
  }

  void removeAllObjects() {
    MutexLock lock(mutex_);
    dictionary_.clear();
  }

 private:
  mutable Mutex mutex_;
  std::map<std::string, Value> dictionary_ TW_GUARDED_BY(mutex_);
};

}  // namespace tw
