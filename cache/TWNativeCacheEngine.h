/*
 * Declares the process-wide cache engine, which implements every call of TWCacheEngineProtocol.
 * The engine owns its request handler, version controller and version health object by value, so
 * they live and die with it. It holds the native cache only by reference, so that object must
 * outlive it. The public accessors hand out these parts directly, which lets callers reach
 * operations the protocol does not expose. The public constructor also allows an engine separate
 * from the shared one, built with its own network check.
 */
#pragma once

#include <memory>

#include "cache/TWCacheEngineProtocol.h"
#include "cache/TWCacheRequestHandler.h"
#include "cache/TWCacheVersionController.h"
#include "cache/TWVersionHealth.h"

namespace tw {

// A forward declaration is enough because the engine stores only a reference to the native cache.
class TWNativeCache;

// The cache engine as the rest of the shell reaches it: the engine's model and manifest
// (TWNativeCache) with its request side (TWCacheRequestHandler), its caching and switching side
// (TWCacheVersionController) and its launch-health side (TWVersionHealth).
class TWNativeCacheEngine final : public TWCacheEngineProtocol {
 public:
  // The engine of the process, made over TWNativeCache::sharedInstanceWithFirstRun on the first
  // call (later calls ignore their arguments).
  static TWNativeCacheEngine& sharedInstanceWithFirstRun(bool firstRun, double connectTimeoutSeconds,
                                                         double readTimeoutSeconds);
  // The engine of the process, or null before sharedInstanceWithFirstRun.
  static TWNativeCacheEngine* sharedInstanceIfCreated();

  // networkAvailable is consulted by the request handler; the shared instance passes a
  // Reachability check.
  TWNativeCacheEngine(TWNativeCache& nativeCache,
                      TWCacheRequestHandler::NetworkAvailability networkAvailable);
  // Declared override, which requires the protocol's destructor to be virtual, so an engine can be
  // deleted through a protocol pointer.
  ~TWNativeCacheEngine() override;

  void startCaching(const std::string& hostname, const std::string& application, const std::string& version,
                    const URLList& resources, const URLMappings& urlMappings,
                    const std::optional<URLMappings>& urlMappingsNoCache,
                    const std::optional<Json>& options) override;
  void switchToVersion(const std::string& hostname, const std::string& application,
                       const std::string& version) override;
  void setCurrentApplication(const std::string& hostname, const std::string& application) override;
  void bootstrapCache(const std::string& version, const URLList& resources, const URLMappings& urlMappings,
                      const URLMappings& urlMappingsNoCache) override;
  std::string getRunningVersionToken() override;
  void readNewestSignedManifest(const std::string& hostname, const std::string& application,
                                SignedManifestCompletion completion) override;
  bool interceptRequest(const std::string& url) override;
  void getResourceFromCache(const URLRequest& request, ResponseCompletion completion) override;
  std::optional<TWWebResponse> getStoredResource(const URLRequest& request) override;
  bool servesSignedVersionsOnly() override;
  std::filesystem::path getLocalFilePath(const TWCacheEntry& entry) const override;
  void upgradeCacheIfNeeded() override;
  void setUpdatePolicy(const TWUpdatePolicy& policy) override;
  std::optional<std::string> versionOnTrial() override;
  bool runningVersionHolds(const std::string& url) override;
  void confirmHealthyStart(const std::string& version) override;
  std::optional<TWRollback> rollBackUnhealthyStart(const std::string& version,
                                                   const std::string& reason) override;
  std::shared_ptr<TWCacheListenerDelegate> delegate() const override;
  void setDelegate(std::weak_ptr<TWCacheListenerDelegate> delegate) override;

  // Can be const and still return a mutable reference because the member is itself a reference,
  // which const does not reach through.
  TWNativeCache& nativeCache() const { return nativeCache_; }
  // These three return references into the engine itself. They are valid only while the engine
  // lives, which for the shared instance is the whole process.
  TWCacheRequestHandler& requestHandler() { return requestHandler_; }
  TWCacheVersionController& versionController() { return versionController_; }
  TWVersionHealth& versionHealth() { return versionHealth_; }

 private:
  // Bound once in the constructor and never reseated.
  TWNativeCache& nativeCache_;
  // Built in declaration order and destroyed in reverse: version health first, request handler
  // last.
  TWCacheRequestHandler requestHandler_;
  TWCacheVersionController versionController_;
  TWVersionHealth versionHealth_;
};

}  // namespace tw
