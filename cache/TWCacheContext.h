#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cache/TWCacheEntry.h"
#include "cache/TWModelLock.h"

namespace tw {

// What every part of one cache model shares: where its files lie and the one lock that serializes
// changes to the model (entries, frames, pools, the application table's caches) and manifest
// writes (TWModelLock). Shared by the engine, its application caches and
// their frames; lives as long as the longest of them.
class TWCacheContext {
 public:
  // cacheDirectory: base/"TWNativeCache"; bundleDirectory: the app bundle's root.
  TWCacheContext(std::filesystem::path cacheDirectory, std::filesystem::path bundleDirectory);

  const std::filesystem::path& cacheDirectory() const { return cacheDirectory_; }
  const std::filesystem::path& bundleDirectory() const { return bundleDirectory_; }

  // Where an entry's file lies: the bundle root joined with its fileName when it is pre-bundled
  // (only below the bundle's "www" folder), else the cache directory joined with it. Empty when
  // the entry has no fileName, or when the name would lead outside its folder (refused with an
  // error log line).
  std::filesystem::path localFilePath(const TWCacheEntry& entry) const;

  // base joined with a relative name, or empty when the result would leave base. Leading "/" of
  // the name are ignored (pre-bundle names start with one); "." and ".." are resolved first.
  static std::optional<std::filesystem::path> containedPath(const std::filesystem::path& base,
                                                            const std::string& relativeName);

  TWModelLock& modelLock() const { return modelLock_; }

 private:
  std::filesystem::path cacheDirectory_;
  std::filesystem::path bundleDirectory_;
  mutable TWModelLock modelLock_;
};

}  // namespace tw
