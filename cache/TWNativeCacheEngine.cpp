/*
 * Builds one cache engine for the whole process and passes each protocol call on to a part that
 * does the work. Version, caching and bootstrap calls go to the version controller. Request
 * lookups go to the request handler, and launch-health calls go to the version health object.
 * Model queries, cache upgrade, update policy and the delegate go straight to the native cache.
 * The only shared state is the atomic pointer to the engine: sharedInstanceWithFirstRun sets it
 * once, and until that call has finished, sharedInstanceIfCreated returns null.
 */
#include "cache/TWNativeCacheEngine.h"

#include <atomic>
#include <mutex>

#include "cache/TWNativeCache.h"
#include "platform/Reachability.h"

namespace tw {

namespace {
// Atomic so that sharedInstanceIfCreated can read it from any thread without going through the
// once_flag; it stays null until the first call_once body has finished.
std::atomic<TWNativeCacheEngine*> sharedEngine{nullptr};
}

TWNativeCacheEngine& TWNativeCacheEngine::sharedInstanceWithFirstRun(bool firstRun,
                                                                     double connectTimeoutSeconds,
                                                                     double readTimeoutSeconds) {
  // Concurrent first calls block until one of them has built the engine, and the arguments of
  // every later call are never read. If construction throws, call_once leaves the flag unset, so
  // the next call tries again.
  static std::once_flag once;
  std::call_once(once, [&] {
    // The native cache is built with the same firstRun and timeouts. The engine keeps only a
    // reference to it, and its network check asks Reachability again on each call instead of
    // keeping a value from now.
    auto& nativeCache =
        TWNativeCache::sharedInstanceWithFirstRun(firstRun, connectTimeoutSeconds, readTimeoutSeconds);
    // Lives as long as the process, like the engine it serves.
    static TWNativeCacheEngine engine(nativeCache, [] { return Reachability::current().isReachable(); });
    // The pointer is stored inside call_once, so any thread that returns from call_once also sees
    // the store.
    sharedEngine.store(&engine);
  });
  // Never null here: call_once has completed on this or another thread.
  return *sharedEngine.load();
}

// Never builds the engine, so code that may run before startup has to handle null.
TWNativeCacheEngine* TWNativeCacheEngine::sharedInstanceIfCreated() { return sharedEngine.load(); }

// The native cache is passed to all three parts. Only the request handler receives the network
// check, which is moved into it.
TWNativeCacheEngine::TWNativeCacheEngine(TWNativeCache& nativeCache,
                                         TWCacheRequestHandler::NetworkAvailability networkAvailable)
    : nativeCache_(nativeCache),
      requestHandler_(nativeCache, std::move(networkAvailable)),
      versionController_(nativeCache),
      versionHealth_(nativeCache) {}

TWNativeCacheEngine::~TWNativeCacheEngine() = default;

void TWNativeCacheEngine::startCaching(const std::string& hostname, const std::string& application,
                                       const std::string& version, const URLList& resources,
                                       const URLMappings& urlMappings,
                                       const std::optional<URLMappings>& urlMappingsNoCache,
                                       const std::optional<Json>& options) {
  versionController_.startCaching(hostname, application, version, resources, urlMappings, urlMappingsNoCache,
                                  options);
}

void TWNativeCacheEngine::switchToVersion(const std::string& hostname, const std::string& application,
                                          const std::string& version) {
  versionController_.switchToVersion(hostname, application, version);
}

void TWNativeCacheEngine::setCurrentApplication(const std::string& hostname, const std::string& application) {
  versionController_.setCurrentApplication(hostname, application);
}

void TWNativeCacheEngine::bootstrapCache(const std::string& version, const URLList& resources,
                                         const URLMappings& urlMappings,
                                         const URLMappings& urlMappingsNoCache) {
  versionController_.bootstrapCache(version, resources, urlMappings, urlMappingsNoCache);
}

// Answered by the version controller, not by the native cache model.
std::string TWNativeCacheEngine::getRunningVersionToken() {
  return versionController_.getRunningVersionToken();
}

void TWNativeCacheEngine::readNewestSignedManifest(const std::string& hostname,
                                                   const std::string& application,
                                                   SignedManifestCompletion completion) {
  versionController_.readNewestSignedManifest(hostname, application, std::move(completion));
}

bool TWNativeCacheEngine::interceptRequest(const std::string& url) {
  return requestHandler_.interceptRequest(url);
}

void TWNativeCacheEngine::getResourceFromCache(const URLRequest& request, ResponseCompletion completion) {
  requestHandler_.getResourceFromCache(request, std::move(completion));
}

std::optional<TWWebResponse> TWNativeCacheEngine::getStoredResource(const URLRequest& request) {
  return requestHandler_.getStoredResource(request);
}

// Read from the native cache model directly; none of the three parts is involved.
bool TWNativeCacheEngine::servesSignedVersionsOnly() { return nativeCache_.servesSignedVersionsOnly(); }

std::filesystem::path TWNativeCacheEngine::getLocalFilePath(const TWCacheEntry& entry) const {
  return nativeCache_.getLocalFilePath(entry);
}

// Callers such as the pre-bundle call this after bootstrapping, and the engine adds nothing to it.
void TWNativeCacheEngine::upgradeCacheIfNeeded() { nativeCache_.upgradeCacheIfNeeded(); }

void TWNativeCacheEngine::setUpdatePolicy(const TWUpdatePolicy& policy) {
  nativeCache_.setUpdatePolicy(policy);
}

// The launch-health calls below (trial version, holds, confirm, roll back) are all answered by the
// version health object.
std::optional<std::string> TWNativeCacheEngine::versionOnTrial() { return versionHealth_.versionOnTrial(); }

bool TWNativeCacheEngine::runningVersionHolds(const std::string& url) {
  return versionHealth_.runningVersionHolds(url);
}

void TWNativeCacheEngine::confirmHealthyStart(const std::string& version) {
  versionHealth_.confirmHealthyStart(version);
}

std::optional<TWRollback> TWNativeCacheEngine::rollBackUnhealthyStart(const std::string& version,
                                                                      const std::string& reason) {
  return versionHealth_.rollBackUnhealthyStart(version, reason);
}

std::shared_ptr<TWCacheListenerDelegate> TWNativeCacheEngine::delegate() const {
  return nativeCache_.delegate();
}

void TWNativeCacheEngine::setDelegate(std::weak_ptr<TWCacheListenerDelegate> delegate) {
  nativeCache_.setDelegate(std::move(delegate));
}

}  // namespace tw
