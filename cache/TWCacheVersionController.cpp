#include "cache/TWCacheVersionController.h"

#include <cmath>
#include <filesystem>

#include "cache/TWApplicationCache.h"
#include "cache/TWCacheListenerDelegate.h"
#include "cache/TWCacheLogging.h"
#include "cache/TWCacheResources.h"
#include "cache/TWNativeCache.h"
#include "cache/TWURLParts.h"
#include "platform/Crypto.h"

namespace tw {

namespace {

using Lock = std::lock_guard<TWModelLock>;

constexpr const char* kRejectedMessage =
    "Caching operation was rejected: resource list and url mappings dictionary are not valid";

bool isSoundResourceURL(const std::string& url) {
  if (url.size() < 2 || url[0] != '/' || url[1] == '/') return false;
  for (unsigned char c : url) {
    if ((c < 0x20 && c != '\t') || c == 0x7f || c == '\\' || c == '#') return false;
  }
  const std::string path = percentDecode(url.substr(0, url.find('?')));
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string segment =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

TWCacheVersionController::TWCacheVersionController(TWNativeCache& engine) : engine_(engine) {}

std::optional<std::string> TWCacheVersionController::findInvalidResourceURL(
    const URLList& resources, const URLMappings& urlMappings,
    const std::optional<URLMappings>& urlMappingsNoCache) {
  for (const auto& url : resources) {
    if (!isSoundResourceURL(url)) return url;
  }
  for (const URLMappings* mappings : {&urlMappings, urlMappingsNoCache ? &*urlMappingsNoCache : nullptr}) {
    if (mappings == nullptr) continue;
    for (const auto& [alias, target] : *mappings) {
      if (!isSoundResourceURL(alias)) return alias;
      if (!isSoundResourceURL(target)) return target;
    }
  }
  return std::nullopt;
}

std::string TWCacheVersionController::getRunningVersionToken() const {
  Lock lock(engine_.context()->modelLock());
  auto applicationCache = engine_.currentApplicationCache();
  auto version = applicationCache ? applicationCache->getCurrentCacheVersion() : std::nullopt;
  return version.value_or("n/a");
}

int64_t TWCacheVersionController::calculateMaxNumberOfRetries(size_t count) {
  Lock lock(engine_.context()->modelLock());
  if (engine_.maxNumberOfRetries() == -1) {
    auto budget = static_cast<int64_t>(std::floor(static_cast<double>(count) * 0.2));
    engine_.setMaxNumberOfRetries(budget <= 10 ? 10 : budget);
  }
  return engine_.maxNumberOfRetries();
}

void TWCacheVersionController::reject(const std::string& cachingId, const std::string& message) {
  cacheLogError(engine_.logger(), "startCachingId: " + cachingId + " - " + message);
  if (auto listener = engine_.delegate()) {
    listener->fireOnErrorEvent(message);
    listener->fireOnFinishEvent();
  }
}

std::shared_ptr<TWApplicationCache> TWCacheVersionController::applicationCacheFor(
    const std::string& hostname, const std::string& application, const std::string& key) {
  auto applicationCache = engine_.applicationEntries().objectForKey(key);
  if (!applicationCache) {
    applicationCache = std::make_shared<TWApplicationCache>(engine_.context(), hostname, application,
                                                            engine_.getDownloadSessionBlock(), key);
    engine_.applicationEntries().setObject(applicationCache, key);
  }
  return applicationCache;
}

void TWCacheVersionController::startCaching(const std::string& hostname, const std::string& application,
                                            const std::string& version, const URLList& resources,
                                            const URLMappings& urlMappings,
                                            const std::optional<URLMappings>& urlMappingsNoCache,
                                            const std::optional<Json>& options) {
  const std::string cachingId = randomUUID();
  const std::string running = getRunningVersionToken();
  cacheLogWarning(engine_.logger(), "startCachingId: " + cachingId + " - startCaching started for version: " +
                                        version + ", from: " + running);
  const std::string key = TWNativeCache::keyForHostname(hostname, application);

  Lock lock(engine_.context()->modelLock());
  // Already running this version.
  auto current = engine_.currentApplicationCache();
  if (engine_.currentApplication() == key && current && current->getCurrentCacheVersion() == version) {
    engine_.setOngoingCacheResources(nullptr);
    engine_.changeCacheStatus(TWCacheStatus::Idle);
    if (auto listener = engine_.delegate()) listener->fireOnFinishEvent();
    cacheLogWarning(engine_.logger(), "startCachingId: " + cachingId +
                                          " - Caching operation was skipped: version " + version +
                                          " is already available in cache");
    return;
  }

  if (auto ongoing = engine_.ongoingCacheResources()) {
    if (ongoing->versionToken == version) {
      if (ongoing->status != TWFrameStatus::Failed) {
        if (engine_.currentStatus() == TWCacheStatus::Idle)
          engine_.changeCacheStatus(TWCacheStatus::Downloading);
        cacheLogWarning(engine_.logger(), "Resuming caching operation for version: " + version);
        return;
      }
      cacheLogWarning(engine_.logger(),
                      "startCachingId: " + cachingId + " - Recovering cache frame for version: " + version);
    } else {
      ongoing->cancelDownload();
      engine_.setOngoingCacheResources(nullptr);
    }
  }

  if (resources.empty() || urlMappings.empty()) {
    reject(cachingId, kRejectedMessage);
    return;
  }
  // The lists come from the server through the page: a URL that is not a plain server path would
  // name another host or climb out of the application's tree.
  if (auto invalid = findInvalidResourceURL(resources, urlMappings, urlMappingsNoCache)) {
    reject(cachingId, "Caching operation was rejected: resource url " + *invalid + " is not valid");
    return;
  }

  try {
    auto applicationCache = applicationCacheFor(hostname, application, key);
    engine_.createCacheDirectoryForApplication(key);
    engine_.applyOptions(options ? &*options : nullptr);

    auto frame = applicationCache->getCacheFrameForVersion(version);
    if (!frame || frame->preBundle) {
      frame = TWCacheResources::create(engine_.context(), hostname, application, version, false,
                                       engine_.getDownloadSessionBlock());
      frame->versionTokenBeforeCreation = running;
      cacheLogWarning(engine_.logger(),
                      "startCachingId: " + cachingId + " - Version token before creation: " + running);
      const auto pool = applicationCache->getCacheEntries();
      auto preBundleFrame = applicationCache->getPreBundleFrame();
      frame->populateCacheEntriesForResourcePool(
          &pool, preBundleFrame ? &preBundleFrame->cacheEntries : nullptr, &resources, &urlMappings,
          urlMappingsNoCache ? &*urlMappingsNoCache : nullptr);
      applicationCache->addCacheFrame(frame);
    }
    bindCallbacks(frame, applicationCache, cachingId, version);
    engine_.setOngoingCacheResources(frame);

    engine_.changeCacheStatus(TWCacheStatus::Downloading);
    frame->maxNumberOfRetries = calculateMaxNumberOfRetries(resources.size());
    frame->versionTokenBeforeDownloading = running;
    cacheLogWarning(engine_.logger(),
                    "startCachingId: " + cachingId + " - Version token before downloading: " + running);
    frame->startDownload();
  } catch (const std::exception& error) {
    cacheLogError(engine_.logger(), "startCachingId: " + cachingId +
                                        " - Failed to download resources for application version " + version +
                                        ": " + error.what());
  }
}

void TWCacheVersionController::bindCallbacks(const std::shared_ptr<TWCacheResources>& frame,
                                             const std::shared_ptr<TWApplicationCache>& applicationCache,
                                             const std::string& cachingId, const std::string& version) {
  std::weak_ptr<TWCacheResources> weakFrame = frame;
  frame->setOnProgressHandler(
      [this, weakFrame, applicationCache](int64_t initial, int64_t processed, int64_t total) {
        onProgress(weakFrame, applicationCache, initial, processed, total);
      },
      [this, weakFrame, applicationCache](const std::string& message) {
        onError(weakFrame, applicationCache, message);
      },
      [this, weakFrame, applicationCache, cachingId, version](bool success) {
        onFinish(weakFrame, applicationCache, cachingId, version, success);
      });
}

bool TWCacheVersionController::isOngoing(const std::weak_ptr<TWCacheResources>& frame) const {
  auto ongoing = engine_.ongoingCacheResources();
  return ongoing && ongoing == frame.lock();
}

void TWCacheVersionController::onProgress(const std::weak_ptr<TWCacheResources>& frame,
                                          const std::shared_ptr<TWApplicationCache>& applicationCache,
                                          int64_t initial, int64_t processed, int64_t total) {
  Lock lock(engine_.context()->modelLock());
  if (engine_.currentStatus() != TWCacheStatus::Downloading || !isOngoing(frame)) return;
  if (auto listener = engine_.delegate()) listener->fireOnProgressEvent(processed, total);
  if (initial < processed && processed < total) {
    const auto half = static_cast<int64_t>(std::floor(static_cast<double>(total - initial) * 0.5));
    if (half > 0 && (processed - initial) % half == 0)
      engine_.createCheckPointForApplicationCache(applicationCache);
  }
}

void TWCacheVersionController::onError(const std::weak_ptr<TWCacheResources>& frame,
                                       const std::shared_ptr<TWApplicationCache>& applicationCache,
                                       const std::string& message) {
  Lock lock(engine_.context()->modelLock());
  if (engine_.currentStatus() != TWCacheStatus::Downloading || !isOngoing(frame)) return;
  if (auto listener = engine_.delegate()) {
    listener->fireOnErrorEvent(message);
    listener->fireOnFinishEvent();
  }
  engine_.changeCacheStatus(engine_.currentApplication() ? TWCacheStatus::Idle : TWCacheStatus::Uncached);
  auto failed = engine_.ongoingCacheResources();
  if (failed) failed->status = TWFrameStatus::Failed;
  engine_.createCheckPointForApplicationCache(applicationCache);
  // The checkpoint let go of the model lock while it wrote: a new caching request may have made
  // another frame the ongoing one meanwhile, and that one stays.
  if (engine_.ongoingCacheResources() == failed) engine_.setOngoingCacheResources(nullptr);
}

void TWCacheVersionController::onFinish(const std::weak_ptr<TWCacheResources>& frame,
                                        const std::shared_ptr<TWApplicationCache>& applicationCache,
                                        const std::string& cachingId, const std::string& version,
                                        bool success) {
  Lock lock(engine_.context()->modelLock());
  auto listener = engine_.delegate();
  if (engine_.currentStatus() != TWCacheStatus::Downloading || !listener || !isOngoing(frame)) return;
  if (success) {
    engine_.changeCacheStatus(TWCacheStatus::UpdateReady);
    if (!engine_.swapCache()) listener->fireOnErrorEvent("Inconsistency on cache version");
  } else {
    // Every resource was processed but some failed without using up the budget: nothing was
    // swapped in, so the page hears of it instead of a bare finish. The frame stays ongoing and
    // failed, so the next request for this version recovers it.
    listener->fireOnErrorEvent("Caching operation finished with failures for version " + version);
    engine_.createCheckPointForApplicationCache(applicationCache);
    engine_.changeCacheStatus(engine_.currentApplication() ? TWCacheStatus::Idle : TWCacheStatus::Uncached);
  }
  cacheLogWarning(engine_.logger(), "startCachingId: " + cachingId +
                                        " - startCaching finished for version: " +
                                        (version.empty() ? std::string("n/a") : version));
  listener->fireOnFinishEvent();
}

void TWCacheVersionController::switchToVersion(const std::string& hostname, const std::string& application,
                                               const std::string& version) {
  cacheLogWarning(engine_.logger(), "switchToVersion version: " + version);
  const std::string key = TWNativeCache::keyForHostname(hostname, application);
  Lock lock(engine_.context()->modelLock());
  auto current = engine_.currentApplicationCache();
  if (engine_.currentApplication() != key || !current) {
    cacheLogError(engine_.logger(),
                  "Unable to switch version: app https://" + hostname + "/" + application + " not found");
    return;
  }
  if (current->getCurrentCacheVersion() == version) {
    engine_.markForDeletion();
    return;
  }
  const std::string message = "Failed to switch to cache version " + version;
  if (auto listener = engine_.delegate()) {
    listener->throwException(message);
  } else {
    cacheLogError(engine_.logger(), message);
  }
}

void TWCacheVersionController::setCurrentApplication(const std::string& hostname,
                                                     const std::string& application) {
  const std::string key = TWNativeCache::keyForHostname(hostname, application);
  Lock lock(engine_.context()->modelLock());
  engine_.setCurrentApplicationKey(key);
  applicationCacheFor(hostname, application, key);
}

void TWCacheVersionController::bootstrapCache(const std::string& version, const URLList& resources,
                                              const URLMappings& urlMappings,
                                              const URLMappings& urlMappingsNoCache) {
  Lock lock(engine_.context()->modelLock());
  const auto key = engine_.currentApplication();
  if (!key) {
    cacheLogError(engine_.logger(), "Invalid application key");
    return;
  }
  auto applicationCache = engine_.applicationEntries().objectForKey(*key);
  if (!applicationCache) {
    cacheLogError(engine_.logger(),
                  "Failed to bootstrap application cache: No application cache available for key " + *key);
    return;
  }
  if (resources.empty() || urlMappings.empty()) {
    cacheLogError(
        engine_.logger(),
        "Failed to bootstrap application cache: resource list and url mappings dictionary are not valid");
    return;
  }
  auto frame = TWCacheResources::create(engine_.context(), applicationCache->hostname(),
                                        applicationCache->application(), version, true,
                                        [] { return std::shared_ptr<URLSession>(); });
  frame->versionTokenBeforeCreation = getRunningVersionToken();
  const auto pool = applicationCache->getCacheEntries();
  frame->populateCacheEntriesForResourcePool(&pool, nullptr, &resources, &urlMappings, &urlMappingsNoCache);
  applicationCache->addPreBundleFrame(frame);
  engine_.changeCacheStatus(TWCacheStatus::Idle);
}

}  // namespace tw
