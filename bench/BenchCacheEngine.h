#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "apps/devserver/DevServer.h"
#include "cache/TWCacheUpdateChannel.h"
#include "cache/TWNativeCache.h"
#include "cache/TWNativeCacheEngine.h"

namespace tw::bench {

// A cache engine of its own (data, bundle and defaults under folder) caching versions published
// on a development server (or any host) that this process already trusts, one version at a time.
class BenchCacheEngine {
 public:
  struct Caching {
    std::shared_ptr<const DevWebAppVersion> version;
    double milliseconds = 0;  // from startCaching to its "onfinish"
  };

  // authority is the "host:port" the engine downloads from; server, when given, is the
  // development server cache() publishes on.
  BenchCacheEngine(const std::filesystem::path& folder, DevServer* server, std::string authority);
  ~BenchCacheEngine();
  BenchCacheEngine(const BenchCacheEngine&) = delete;
  BenchCacheEngine& operator=(const BenchCacheEngine&) = delete;

  // Publishes siteFolder as a new version of application and caches it, waiting for the end.
  Caching cache(const std::string& application, const std::filesystem::path& siteFolder);
  // Caches the version a manifest document ("manifest.json") describes, waiting for the end; gives
  // the milliseconds it took.
  double cacheVersion(const std::string& application, const Json& manifestDocument);

  // Error events seen so far.
  int errors();

  TWNativeCacheEngine& engine() { return *engine_; }
  const std::string& authority() const { return authority_; }

 private:
  void onUpdate(const Json& update);

  DevServer* server_;
  std::string authority_;
  std::unique_ptr<TWNativeCache> nativeCache_;
  std::unique_ptr<TWNativeCacheEngine> engine_;
  std::shared_ptr<TWCacheUpdateChannel> channel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int finishes_ = 0;
  int errors_ = 0;
};

}  // namespace tw::bench
