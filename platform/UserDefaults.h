#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Json.h"

namespace tw {

// A persistent per-app store of small values that must survive restarts (first-run flag, cache
// manifest integrity, cached API key, app-instance identifier).
//
// Values are JSON scalars (string, boolean, integer, number). Every change is flushed at once:
// written to a temporary file in the same folder, then renamed over the store, with mode 0600,
// so a crash leaves either the old or the new content. Any thread.
class UserDefaults {
 public:
  // The app's store: <FileLocations::configDirectory()>/defaults.json.
  static UserDefaults& standard();

  explicit UserDefaults(std::filesystem::path file);

  std::optional<std::string> stringForKey(const std::string& key) const;
  std::optional<bool> boolForKey(const std::string& key) const;
  std::optional<int64_t> integerForKey(const std::string& key) const;
  std::optional<Json> objectForKey(const std::string& key) const;

  // Return false when the store could not be written (the value still holds in memory).
  bool setString(const std::string& key, const std::string& value);
  bool setBool(const std::string& key, bool value);
  bool setInteger(const std::string& key, int64_t value);
  bool setObject(const std::string& key, const Json& value);
  bool removeObject(const std::string& key);

  const std::filesystem::path& file() const { return file_; }

 private:
  bool flushLocked();
  void loadLocked();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Json values_ = Json::object();
};

}  // namespace tw
