/*
 * Runs a native cache engine in a folder of its own and times how long caching one manifest's
 * version takes. The engine reports through an update channel to onUpdate, which counts "onerror"
 * and "onfinish" events under the mutex. cacheVersion notes the finish count, starts caching, then
 * blocks on the condition variable until that count grows. cache() first publishes a site folder
 * on the development server, so it needs a non-null server.
 */
#include "bench/BenchCacheEngine.h"

#include <chrono>

#include "cache/TWManifestParser.h"
#include "platform/UserDefaults.h"

namespace tw::bench {

BenchCacheEngine::BenchCacheEngine(const std::filesystem::path& folder, DevServer* server,
                                   std::string authority)
    : server_(server), authority_(std::move(authority)) {
  TWNativeCacheSettings settings;
  settings.applicationSupportDirectory = folder / "data";
  settings.bundleDirectory = folder / "bundle";
  settings.userDefaults = std::make_shared<UserDefaults>(folder / "defaults.json");
  settings.baseSessionConfiguration = [] { return URLSessionConfiguration::ephemeralConfiguration(); };
  nativeCache_ = std::make_unique<TWNativeCache>(false, 4, 30, settings);
  engine_ = std::make_unique<TWNativeCacheEngine>(*nativeCache_, [] { return true; });
  // The channel's callback captures this, so it is closed in the destructor before the members go.
  channel_ = std::make_shared<TWCacheUpdateChannel>([this](const Json& update) { onUpdate(update); });
  channel_->setReady(true);
  engine_->setDelegate(channel_);
}

BenchCacheEngine::~BenchCacheEngine() { channel_->close(); }

void BenchCacheEngine::onUpdate(const Json& update) {
  // Updates without a "Task" read as "" and are dropped like any task other than FireEvent.
  if (update.value("Task", "") != "FireEvent") return;
  std::lock_guard lock(mutex_);
  if (update["Content"]["Event"] == "onerror") ++errors_;
  if (update["Content"]["Event"] == "onfinish") {
    ++finishes_;
    changed_.notify_all();
  }
}

// Read under the mutex because onUpdate writes the count from the engine's side.
int BenchCacheEngine::errors() {
  std::lock_guard lock(mutex_);
  return errors_;
}

BenchCacheEngine::Caching BenchCacheEngine::cache(const std::string& application,
                                                  const std::filesystem::path& siteFolder) {
  auto version = server_->publish(application, siteFolder);
  return {version, cacheVersion(application, version->manifest)};
}

double BenchCacheEngine::cacheVersion(const std::string& application, const Json& manifestDocument) {
  auto manifest = TWManifestParser::sharedInstance().getManifestInfo(&manifestDocument);
  // The count is taken before caching starts, so a finish from an earlier version cannot end this
  // wait: with finishes_ at 2, the wait lasts until it reaches 3.
  int finishesBefore = 0;
  {
    std::lock_guard lock(mutex_);
    finishesBefore = finishes_;
  }
  const auto start = std::chrono::steady_clock::now();
  // A manifest without a version token caches under the empty token.
  engine_->startCaching(authority_, application, manifest->versionToken().value_or(""),
                        manifest->urlVersions(), manifest->urlMappings(), manifest->urlMappingsNoCache(),
                        std::nullopt);
  std::unique_lock lock(mutex_);
  // Only an "onfinish" wakes this wait; error events are counted but notify no one.
  changed_.wait(lock, [&] { return finishes_ > finishesBefore; });
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace tw::bench
