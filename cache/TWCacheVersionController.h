#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/TWCacheEngineProtocol.h"
#include "cache/TWVersionManifest.h"
#include "platform/WeakPtr.h"

namespace tw {

class TWApplicationCache;
class TWCacheResources;
class TWNativeCache;
class SerialQueue;

// The side of the cache engine the web layer drives: caching a new version of the web app (a
// frame) with progress, errors and completion reported to the listener, swapping the finished
// version in, committing a version switch, naming the current application and registering the
// copy shipped in the bundle. Outcomes reach the web layer only through the listener.
//
// Before a download starts, the engine reads the version's own manifest ("/<app>/manifest.json?
// <version>") and refuses the version when the files it still needs do not fit on the cache's disk
// with the margin kept free; the manifest read is stored as the version's copy of it. A manifest
// that cannot be read leaves the download to go on unchecked, unless the app takes signed versions
// only: then the manifest's signature ("manifest.json.sig") must verify with one of the app's public
// keys, the version must not be older than the newest signed version the app has taken (its
// "sequence"), the version is cached from the signed manifest's own lists whatever the page passed,
// and every file, downloaded or reused, must match the SHA-256 the signed manifest names before it
// counts as held.
//
// Any thread; every step that reads or changes the model holds the engine's model lock.
class TWCacheVersionController {
 public:
  using URLList = TWCacheEngineProtocol::URLList;
  using URLMappings = TWCacheEngineProtocol::URLMappings;
  using SignedManifestCompletion = TWCacheEngineProtocol::SignedManifestCompletion;

  explicit TWCacheVersionController(TWNativeCache& engine);
  ~TWCacheVersionController();
  TWCacheVersionController(const TWCacheVersionController&) = delete;
  TWCacheVersionController& operator=(const TWCacheVersionController&) = delete;

  void startCaching(const std::string& hostname, const std::string& application, const std::string& version,
                    const URLList& resources, const URLMappings& urlMappings,
                    const std::optional<URLMappings>& urlMappingsNoCache, const std::optional<Json>& options);
  void switchToVersion(const std::string& hostname, const std::string& application,
                       const std::string& version);
  void setCurrentApplication(const std::string& hostname, const std::string& application);
  void bootstrapCache(const std::string& version, const URLList& resources, const URLMappings& urlMappings,
                      const URLMappings& urlMappingsNoCache);
  std::string getRunningVersionToken() const;
  // Reads the server's newest manifest and its signature for the updater of an app that takes
  // signed versions only; completion (on the download session's queue) gets the manifest's bytes
  // once the signature verifies with one of the app's keys, the reason otherwise.
  void readNewestSignedManifest(const std::string& hostname, const std::string& application,
                                SignedManifestCompletion completion);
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
  struct CachingRequest {
    std::string cachingId;
    std::string hostname;
    std::string application;
    std::string version;
    std::string running;
    std::string key;
    URLList resources;
    URLMappings urlMappings;
    std::optional<URLMappings> urlMappingsNoCache;
    std::optional<Json> options;
  };
  // A file the check read, as the server answered it.
  struct ManifestCopy {
    std::string bytes;
    std::optional<std::string> contentType;
  };
  // What the server answered for the version's manifest and, when versions must be signed, for
  // its signature.
  struct ManifestAnswers {
    std::optional<ManifestCopy> manifest;
    std::string manifestFailure;
    std::optional<std::string> signature;
    std::string signatureFailure;
  };

  void fetchForCheck(const CachingRequest& request, const std::string& path,
                     std::function<void(std::optional<ManifestCopy>, std::string failure)> done);
  // GET https://hostname path on the download session; done gets the answer of a 200, else why there
  // is none and whether the server could not be reached at all.
  void fetch(const std::string& hostname, const std::string& path, HTTPHeaders headers,
             std::function<void(std::optional<ManifestCopy>, std::string failure, bool offline)> done);
  static TWServerManifest verifiedNewestManifest(const std::vector<std::string>& keys,
                                                 const std::string& bytes,
                                                 const std::optional<ManifestCopy>& signature,
                                                 const std::string& signatureFailure, bool offline);
  void checkManifestThenDownload(CachingRequest request);
  // The version's manifest as this device already holds it, checked against its version: kept
  // from a download cut short, or the copy shipped with the app.
  std::optional<ManifestCopy> heldManifest(const CachingRequest& request);
  void finishManifestCheck(uint64_t generation, const CachingRequest& request,
                           const ManifestAnswers& answers);
  std::optional<std::string> checkSignature(const CachingRequest& request, const ManifestAnswers& answers,
                                            const std::optional<TWVersionManifest>& parsed,
                                            const std::string& problem,
                                            const std::vector<std::string>& publicKeys);
  // The signed manifest verified: the version is checked and cached as it was signed.
  void takeSignedVersion(const CachingRequest& asked, const ManifestAnswers& answers,
                         const TWVersionManifest& manifest);
  static bool sameLists(const CachingRequest& a, const CachingRequest& b);
  static bool lacksListedEntries(const TWCacheResources& frame, const CachingRequest& request);
  // Raises the application's newest signed version to manifest's, when its sequence is larger.
  void recordSignedRelease(TWApplicationCache& applicationCache, const TWVersionManifest& manifest);
  std::optional<std::string> checkFreeSpace(const CachingRequest& request, const TWVersionManifest& manifest);
  void refuse(const CachingRequest& request, const std::string& reason);
  // parsed: the version's manifest as read for the checks, whose patches the download uses.
  void beginDownload(const CachingRequest& request, const std::optional<ManifestCopy>& manifest,
                     const TWVersionManifest::Digests& digests, const TWVersionManifest* parsed = nullptr);
  void storeManifestCopy(TWCacheResources& frame, const std::string& url, const ManifestCopy& manifest);
  static std::string manifestURL(const CachingRequest& request);
  static std::string signatureURL(const CachingRequest& request);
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
  // The version whose manifest is being checked, and the check's generation (a later request
  // supersedes it). Under the model lock.
  std::optional<std::string> checkingVersion_;
  uint64_t checkGeneration_ = 0;
  // Checks finish here, off the download session's queue.
  std::unique_ptr<SerialQueue> workQueue_;
  // What completions on other threads reach the controller through: once it is gone they find
  // nothing, and its destruction waits for one that is using it.
  WeakPtrFactory<TWCacheVersionController> weakFactory_{this};
};

}  // namespace tw
