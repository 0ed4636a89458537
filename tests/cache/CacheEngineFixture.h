#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cache/TWFileChecksum.h"
#include "cache/TWNativeCache.h"
#include "platform/UserDefaults.h"
#include "tests/cache/CacheTestLog.h"
#include "tests/test_util/TempDir.h"

namespace tw::test {

// One engine's folders and user defaults in a temp folder; makeEngine() builds a fresh engine on
// them, as a new start of the app would.
class CacheEngineFixture : public ::testing::Test {
 protected:
  TWNativeCacheSettings settings() const {
    TWNativeCacheSettings s;
    s.applicationSupportDirectory = dir_.path() / "data";
    s.bundleDirectory = dir_.path() / "bundle";
    s.userDefaults = std::make_shared<UserDefaults>(dir_.path() / "config" / "defaults.json");
    return s;
  }

  std::unique_ptr<TWNativeCache> makeEngine(bool firstRun = false) {
    return std::make_unique<TWNativeCache>(firstRun, 30, 60, settings());
  }

  std::filesystem::path cacheDir() const { return dir_.path() / "data" / "TWNativeCache"; }
  std::filesystem::path manifestPath() const { return cacheDir() / "TWCacheManifest.plist"; }
  UserDefaults defaults() const { return UserDefaults(dir_.path() / "config" / "defaults.json"); }

  // Stores content as the file of a stored entry of frame (status 2, version recorded).
  static TWCacheEntryPtr storeEntry(TWNativeCache& engine, const TWCacheResourcesPtr& frame,
                                    const std::string& url, const std::string& content) {
    auto entry = frame->getResourceForUrl(url);
    std::filesystem::path path = engine.getLocalFilePath(*entry);
    std::filesystem::create_directories(path.parent_path());
    std::string error;
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    frame->updateResource(entry, TWResourceStatus::Cached);
    return entry;
  }

  static std::string versioned(const std::string& path, const std::string& content) {
    return path + "?" + TWFileChecksum::contentHashOfData(content);
  }

  CacheTestLog log_;
  TempDir dir_;
};

}  // namespace tw::test
