#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cache/TWCacheEngineProtocol.h"

namespace tw {

class TWApplicationCache;
class TWCacheResources;
class TWNativeCache;

// The side of the cache engine the web layer drives: caching a new version of the web app (a
// frame) with progress, errors and completion reported to the listener, swapping the finished
// version in, committing a version switch, naming the current application and registering the
// copy shipped in the bundle. Outcomes reach the web layer only through the listener.
//
// Any thread; every step that reads or changes the model holds the engine's model lock.
class TWCacheVersionController {
 public:
  using URLList = TWCacheEngineProtocol::URLList;
  using URLMappings = TWCacheEngineProtocol::URLMappings;

  explicit TWCacheVersionController(TWNativeCache& engine);

  void startCaching(const std::string& hostname, const std::string& application, const std::string& version,
                    const URLList& resources, const URLMappings& urlMappings,
                    const std::optional<URLMappings>& urlMappingsNoCache, const std::optional<Json>& options);
  void switchToVersion(const std::string& hostname, const std::string& application,
                       const std::string& version);
  void setCurrentApplication(const std::string& hostname, const std::string& application);
  void bootstrapCache(const std::string& version, const URLList& resources, const URLMappings& urlMappings,
                      const URLMappings& urlMappingsNoCache);
  std::string getRunningVersionToken() const;
  // The retry budget of a download of count resources (20 % of them, at least 10) unless an option
  // fixed it.
  int64_t calculateMaxNumberOfRetries(size_t count);

  // The first URL of the lists that is not a server-relative path inside the server's tree (no
  // scheme or host, no "." or ".." segment even when percent-encoded, no control character,
  // backslash or fragment), or absent when all are sound.
  static std::optional<std::string> findInvalidResourceURL(
      const URLList& resources, const URLMappings& urlMappings,
      const std::optional<URLMappings>& urlMappingsNoCache);

 private:
  void reject(const std::string& cachingId, const std::string& message);
  std::shared_ptr<TWApplicationCache> applicationCacheFor(const std::string& hostname,
                                                          const std::string& application,
                                                          const std::string& key);
  void bindCallbacks(const std::shared_ptr<TWCacheResources>& frame,
                     const std::shared_ptr<TWApplicationCache>& applicationCache,
                     const std::string& cachingId, const std::string& version);
  void onProgress(const std::weak_ptr<TWCacheResources>& frame,
                  const std::shared_ptr<TWApplicationCache>& applicationCache, int64_t initial,
                  int64_t processed, int64_t total);
  void onError(const std::weak_ptr<TWCacheResources>& frame,
               const std::shared_ptr<TWApplicationCache>& applicationCache, const std::string& message);
  void onFinish(const std::weak_ptr<TWCacheResources>& frame,
                const std::shared_ptr<TWApplicationCache>& applicationCache, const std::string& cachingId,
                const std::string& version, bool success);
  // Whether frame is still the download the engine runs (events of a cancelled or finished
  // frame are not reported).
  bool isOngoing(const std::weak_ptr<TWCacheResources>& frame) const;

  TWNativeCache& engine_;
};

}  // namespace tw
