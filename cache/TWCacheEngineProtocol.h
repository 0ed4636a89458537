#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/TWRollback.h"
#include "cache/TWUpdatePolicy.h"
#include "cache/TWWebResponse.h"
#include "platform/Json.h"
#include "platform/net/URLRequest.h"

namespace tw {

class TWCacheEntry;
class TWCacheListenerDelegate;

// The mark of requests the interception layer already handled. The engine's own repair and
// no-cache requests carry it, so sending them does not bring them back to the cache.
inline constexpr const char* kTWInterceptionHandledMark = "TWBridgeLoaderURLProtocolHandledKey";

// The server's newest manifest, as an app that takes signed versions only reads it.
struct TWServerManifest {
  // The manifest's exact bytes, signed with one of the app's keys; absent when not.
  std::optional<std::string> bytes;
  // Why there are none.
  std::string failure;
  // The server could not be reached at all.
  bool offline = false;
};

// The cache engine as the rest of the shell reaches it: request serving, caching versions,
// switching, the current application and the pre-bundle.
class TWCacheEngineProtocol {
 public:
  using URLList = std::vector<std::string>;
  using URLMappings = std::map<std::string, std::string>;
  // Called exactly once: with an answer, or with none when the cache cannot answer.
  using ResponseCompletion = std::function<void(std::optional<TWWebResponse>)>;
  using SignedManifestCompletion = std::function<void(TWServerManifest)>;

  virtual ~TWCacheEngineProtocol() = default;

  // Starts caching a version. options: "windowSize", "resourceConnectTimeout",
  // "resourceReadTimeout", "maxNumberOfRetries" (all optional). Outcome through the listener.
  virtual void startCaching(const std::string& hostname, const std::string& application,
                            const std::string& version, const URLList& resources,
                            const URLMappings& urlMappings,
                            const std::optional<URLMappings>& urlMappingsNoCache,
                            const std::optional<Json>& options) = 0;
  virtual void switchToVersion(const std::string& hostname, const std::string& application,
                               const std::string& version) = 0;
  virtual void setCurrentApplication(const std::string& hostname, const std::string& application) = 0;
  virtual void bootstrapCache(const std::string& version, const URLList& resources,
                              const URLMappings& urlMappings, const URLMappings& urlMappingsNoCache) = 0;
  // The running version of the current application, or "n/a".
  virtual std::string getRunningVersionToken() = 0;
  // The server's newest manifest, verified with the app's keys (for apps that take signed versions
  // only; the updater asks here instead of the server). completion runs once, on any thread.
  virtual void readNewestSignedManifest(const std::string& hostname, const std::string& application,
                                        SignedManifestCompletion completion) = 0;

  // Whether the current application's cache holds the URL. Any thread.
  virtual bool interceptRequest(const std::string& url) = 0;
  // Answers request from the cache, repairing the entry when needed. The completion runs on the
  // calling thread for answers from files, on a URL-session thread when the network was used.
  virtual void getResourceFromCache(const URLRequest& request, ResponseCompletion completion) = 0;
  // The answer from the stored file alone, when the URL is held and its file reads and passes its
  // check: no repair and no network, so it only ever waits for one file read. Absent otherwise, and
  // then getResourceFromCache answers. Any thread. An engine without this fast path gives absent.
  virtual std::optional<TWWebResponse> getStoredResource(const URLRequest&) { return std::nullopt; }
  // Whether the app takes only versions signed with its publisher's key; the cache then holds, for
  // requests, only what the running version lists. Any thread.
  virtual bool servesSignedVersionsOnly() { return false; }

  virtual std::filesystem::path getLocalFilePath(const TWCacheEntry& entry) const = 0;
  virtual void upgradeCacheIfNeeded() = 0;

  virtual void setUpdatePolicy(const TWUpdatePolicy& policy) = 0;

  // Launch health (TWVersionHealth): the running version while its first start is still to prove
  // it healthy, whether it lists a page address, and the verdict on that start.
  virtual std::optional<std::string> versionOnTrial() = 0;
  virtual bool runningVersionHolds(const std::string& url) = 0;
  virtual void confirmHealthyStart(const std::string& version) = 0;
  virtual std::optional<TWRollback> rollBackUnhealthyStart(const std::string& version,
                                                           const std::string& reason) = 0;

  // The listener is held weakly: events raised after it is gone are dropped.
  virtual std::shared_ptr<TWCacheListenerDelegate> delegate() const = 0;
  virtual void setDelegate(std::weak_ptr<TWCacheListenerDelegate> delegate) = 0;
};

}  // namespace tw
