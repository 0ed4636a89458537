#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cache/TWCacheContext.h"
#include "cache/TWCacheEntry.h"
#include "cache/TWFileDigests.h"
#include "platform/Json.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSession.h"

namespace tw {

class OperationQueue;
class PropertyListBuilder;
class TWDownloadOperation;
class TWLoggerProtocol;

enum class TWFrameStatus : int64_t {
  New = 0,          // created, not downloading
  Downloading = 1,  // download started
  Complete = 2,     // every resource processed successfully
  Failed = 3,       // aborted, or every resource processed and at least one failed
  Upgraded = 4,     // rebuilt from the older manifest format; counts as complete for a swap
};

// What copyPreBundleResource did with an entry.
enum class TWPreBundleCopy {
  Copied,           // the bundle file is in the cache and the entry is cached
  NotCopied,        // nothing was copied: the entry is as it was, not cached, to be fetched instead
  DownloadAborted,  // an unexpected failure ended the frame's download; nothing was copied
};

using TWDownloadSessionGetter = std::function<std::shared_ptr<URLSession>()>;
using TWProgressBlock = std::function<void(int64_t initial, int64_t processed, int64_t total)>;
using TWErrorBlock = std::function<void(const std::string& message)>;
using TWFinishBlock = std::function<void(bool success)>;
using TWUrlMappings = std::map<std::string, std::string>;

// A frame: one version of the web application, the entries it needs keyed by URL, and the state
// of its download.
//
// Threads. The model fields below are read and changed under the context's model lock (the
// engine's serialization). Download completions arrive on the session's queue; copies from the
// pre-bundle run on the thread that called startDownload. Progress, abort and finish callbacks
// are called with the model lock held, in this order for one download: progress events, then
// error and finish, or finish alone; finish is called once per download. Callbacks must not wait
// for other threads that take the model lock.
class TWCacheResources : public std::enable_shared_from_this<TWCacheResources> {
 public:
  // initForHostname. The download queue's width is the getter's session's max connections per
  // host (1 without a session).
  static std::shared_ptr<TWCacheResources> create(std::shared_ptr<TWCacheContext> context,
                                                  std::string hostname, std::string application,
                                                  std::optional<std::string> version, bool preBundle,
                                                  TWDownloadSessionGetter downloadSessionGetter,
                                                  TWProgressBlock progress = {}, TWErrorBlock error = {},
                                                  TWFinishBlock finish = {});
  ~TWCacheResources();
  TWCacheResources(const TWCacheResources&) = delete;
  TWCacheResources& operator=(const TWCacheResources&) = delete;

  void setOnProgressHandler(TWProgressBlock progress, TWErrorBlock error, TWFinishBlock finish);
  std::shared_ptr<URLSession> downloadSession() const;

  // Fills the frame. Every argument may be null. Listed urls found in the pool take the pool's
  // own entry; others get a fresh entry (pre-bundle entries lend their file). A url listed twice
  // is filed and counted once.
  void populateCacheEntriesForResourcePool(const TWCacheEntryMap* pool,
                                           const TWCacheEntryMap* preBundleEntries,
                                           const std::vector<std::string>* resources,
                                           const TWUrlMappings* urlMappings,
                                           const TWUrlMappings* urlMappingsNoCache);

  void addResource(const TWCacheEntryPtr& entry, const std::optional<std::string>& key);
  TWCacheEntryPtr getResourceForUrl(const std::string& key) const;

  // The cache file name ("<application key>/<url hash>") or, for the pre-bundle, the url's path
  // below "/www/". Absent when no name can be formed.
  std::optional<std::string> getFileNameForURL(const std::string& url, bool preBundle) const;
  // The "x-version-tokens" header value.
  std::string getVersionTokensAsString() const;

  // Downloads (or copies from the pre-bundle) every entry not cached yet. Ends with finish once
  // every resource was processed, or with error then finish(false) on an abort.
  void startDownload();
  void downloadResourceAsync(const TWCacheEntryPtr& entry);
  // Copies the entry's bundle file into the cache (TWPreBundleCopy says what follows).
  TWPreBundleCopy copyPreBundleResource(const TWCacheEntryPtr& entry);
  void resourceDownloadFailed(const TWCacheEntryPtr& entry, const std::optional<std::string>& message);
  // A resource that no further try can fix (a full or failing disk, a file that is not the one
  // signed for) ends the download at once, with text; the running version stays untouched.
  void abortAtOnce(const TWCacheEntryPtr& entry, const std::string& text);
  // The files of a signed version must match these SHA-256 digests (by path, lower-case hex) before
  // they are moved into place; empty for a version that is not signed.
  void setExpectedSha256(std::map<std::string, std::string> digests);
  void abortDownload(const std::string& message);
  // Cancels every queued and running job; their entries return to status 0.
  void cancelDownload();

  void updateResource(const TWCacheEntryPtr& entry, TWResourceStatus status);
  void updateProgress(TWResourceStatus status);

  bool checkResourceExitsAtCache(const TWCacheEntry& entry) const;
  bool fileExistsAtPreBundled(const TWCacheEntry& entry) const;

  int64_t numberOfRetries() const;
  void incrementNumberOfRetries();

  // The manifest form: the frame's fields and its url lists (not its entries).
  Json jsonDictionary() const;
  // The same dictionary recorded into out, as the manifest is written (under the model lock).
  void writeManifestForm(PropertyListBuilder& out) const;

  const std::shared_ptr<TWCacheContext>& context() const { return context_; }

  // The model (under the model lock).
  bool preBundle = false;
  bool frameToDelete = false;
  bool allResourcesDownloaded = false;
  TWFrameStatus status = TWFrameStatus::New;
  TWCacheEntryMap cacheEntries;
  std::optional<std::string> versionToken;
  std::string hostname;
  std::string application;
  int64_t maxNumberOfRetries = 0;
  std::string versionTokenBeforeCreation = "n/a";
  std::string versionTokenBeforeDownloading = "n/a";
  int64_t initialResourcesCount = 0;
  int64_t processedResourcesCount = 0;
  int64_t totalResourcesCount = 0;
  TWLoggerProtocol* logger;

 private:
  TWCacheResources(std::shared_ptr<TWCacheContext> context, std::string hostname, std::string application,
                   std::optional<std::string> version, bool preBundle, TWDownloadSessionGetter getter);

  struct PendingDownload {
    std::weak_ptr<TWDownloadOperation> operation;
    TWCacheEntryPtr entry;
  };

  void handleDownloadCompletion(const TWCacheEntryPtr& entry, uint64_t generation,
                                const std::filesystem::path& location,
                                const std::optional<HTTPURLResponse>& response,
                                const std::optional<URLError>& error, TWFileDigests& digests);
  void addPendingDownload(PendingDownload download);
  bool isCurrentDownload(uint64_t generation) const;
  void reportFinish(bool success);
  const std::string& versionText() const;

  std::shared_ptr<TWCacheContext> context_;
  TWDownloadSessionGetter downloadSessionGetter_;
  TWProgressBlock progressBlock_;
  TWErrorBlock errorBlock_;
  TWFinishBlock finishBlock_;
  std::map<std::string, std::string> expectedSha256_;
  int64_t numberOfRetries_ = 0;
  // Each startDownload opens a new generation; completions of an older one (or of a cancelled
  // one) no longer count.
  uint64_t downloadGeneration_ = 0;
  bool downloadCancelled_ = false;
  bool finishReported_ = false;

  std::shared_ptr<OperationQueue> downloadQueue_;
  std::mutex pendingMutex_;
  std::vector<PendingDownload> pending_;
  static constexpr size_t kMinimumPendingSweepSize = 64;
  size_t pendingSweepSize_ = kMinimumPendingSweepSize;
};

using TWCacheResourcesPtr = std::shared_ptr<TWCacheResources>;

}  // namespace tw
