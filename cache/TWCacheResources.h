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
#include "cache/TWPatchPlan.h"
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
// Threads. The model (the fields behind the accessors below) is read and changed under the
// context's model lock (the engine's serialization). Download completions arrive on the session's queue;
// copies from the pre-bundle run on the thread that called startDownload. Progress, abort and finish
// callbacks are called with the model lock held, in this order for one download: progress events, then error
// and finish, or finish alone; finish is called once per download. Callbacks must not wait for other threads
// that take the model lock.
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
  // Changed files this plan has a patch for are fetched as patches and rebuilt from the files
  // held of earlier versions; a patch that fails (it does not come, apply or check out) leaves
  // the file to come whole. None: every file comes whole.
  void setPatchPlan(std::shared_ptr<TWPatchPlan> plan);
  // Whether entry's file is the one signed for (true when no SHA-256 is expected for it). Reads
  // the file: call without the model lock held.
  bool matchesSignedDigest(const TWCacheEntry& entry) const;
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

  // The model. Each field behind these accessors is read and changed under the context's model
  // lock: call them with that lock held (they do not take it).

  // A frame made from the bundle's lists rather than downloaded from the server.
  bool preBundle() const { return preBundle_; }
  void setPreBundle(bool value) { preBundle_ = value; }
  // An older version whose files go at the next start.
  bool frameToDelete() const { return frameToDelete_; }
  void setFrameToDelete(bool value) { frameToDelete_ = value; }
  TWFrameStatus status() const { return status_; }
  void setStatus(TWFrameStatus value) { status_ = value; }
  // The entries by url or alias (an alias's entry has resourceMapping set); addResource fills it.
  const TWCacheEntryMap& cacheEntries() const { return cacheEntries_; }
  const std::optional<std::string>& versionToken() const { return versionToken_; }
  const std::string& hostname() const { return hostname_; }
  const std::string& application() const { return application_; }
  // How many failed downloads the frame retries in all before the next failure aborts it.
  int64_t maxNumberOfRetries() const { return maxNumberOfRetries_; }
  void setMaxNumberOfRetries(int64_t value) { maxNumberOfRetries_ = value; }
  // The version running when the frame was created and when its download began ("n/a": none).
  const std::string& versionTokenBeforeCreation() const { return versionTokenBeforeCreation_; }
  void setVersionTokenBeforeCreation(std::string value) { versionTokenBeforeCreation_ = std::move(value); }
  const std::string& versionTokenBeforeDownloading() const { return versionTokenBeforeDownloading_; }
  void setVersionTokenBeforeDownloading(std::string value) {
    versionTokenBeforeDownloading_ = std::move(value);
  }
  // Listed resources taken from the pool of files already held, resources the current download
  // has processed, and distinct resources listed.
  int64_t initialResourcesCount() const { return initialResourcesCount_; }
  int64_t processedResourcesCount() const { return processedResourcesCount_; }
  int64_t totalResourcesCount() const { return totalResourcesCount_; }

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
  // A file already at the entry's place (stored by a download that was cut short before the
  // manifest recorded it) is kept when it passes the checks a download passes, and counted as
  // stored; one that fails them is removed. False when there is none to keep.
  bool keepStoredFile(const TWCacheEntryPtr& entry);
  // The SHA-256 a signed version names for the url's path.
  std::optional<std::string> expectedSha256For(const std::string& url) const;
  void handlePatchCompletion(const TWCacheEntryPtr& entry, uint64_t generation,
                             const TWPatchPlan::Patch& patch, const std::filesystem::path& location,
                             const std::optional<HTTPURLResponse>& response,
                             const std::optional<URLError>& error);
  void addPendingDownload(PendingDownload download);
  bool isCurrentDownload(uint64_t generation) const;
  void reportFinish(bool success);
  const std::string& versionText() const;

  // The model (under the model lock).
  bool preBundle_ = false;
  bool frameToDelete_ = false;
  bool allResourcesDownloaded_ = false;
  TWFrameStatus status_ = TWFrameStatus::New;
  TWCacheEntryMap cacheEntries_;
  std::optional<std::string> versionToken_;
  std::string hostname_;
  std::string application_;
  int64_t maxNumberOfRetries_ = 0;
  std::string versionTokenBeforeCreation_ = "n/a";
  std::string versionTokenBeforeDownloading_ = "n/a";
  int64_t initialResourcesCount_ = 0;
  int64_t processedResourcesCount_ = 0;
  int64_t totalResourcesCount_ = 0;

  TWLoggerProtocol* logger_;
  std::shared_ptr<TWCacheContext> context_;
  TWDownloadSessionGetter downloadSessionGetter_;
  TWProgressBlock progressBlock_;
  TWErrorBlock errorBlock_;
  TWFinishBlock finishBlock_;
  std::map<std::string, std::string> expectedSha256_;
  std::shared_ptr<TWPatchPlan> patchPlan_;
  // What the patches of this frame's downloads saved: files, patch bytes, the files' bytes.
  int64_t patchedFiles_ = 0;
  uint64_t patchedBytes_ = 0;
  uint64_t patchedFileBytes_ = 0;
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
