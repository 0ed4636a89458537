/*
 * Keeps one application version's set of cache entries, keyed by URL, and brings each file into
 * the cache by keeping a stored file that still passes its checks, copying it from the bundle,
 * applying a patch against an earlier file, or downloading it whole. startDownload sorts the
 * entries and schedules transfers on a queue, and each completion checks, stores and reports its
 * file through updateResource and updateProgress. Those two methods count processed files and call
 * the progress, error and finish callbacks. All model state is read and changed under the
 * context's model lock, which methods take again while already holding it, so the lock must allow
 * the same thread to re-enter. Each download run carries a generation number, and completions from
 * an earlier run count as cancelled. Signed digests and a patch plan take effect only if they are
 * set before startDownload schedules the files.
 */
#include "cache/TWCacheResources.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "cache/TWCacheLogging.h"
#include "cache/TWDownloadOperation.h"
#include "cache/TWDownloadResponse.h"
#include "cache/TWPatchedFile.h"
#include "cache/TWResourceVerifier.h"
#include "cache/TWVersionTokensHeader.h"
#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/OperationQueue.h"
#include "platform/PropertyListBuilder.h"
#include "platform/StableHash.h"

namespace tw {
namespace {

using Lock = std::lock_guard<TWModelLock>;

// Only spaces and tabs are encoded and every other byte passes through unchanged, so "/a b.js"
// becomes "/a%20b.js" while "%" and "?" stay as they are.
std::string percentEncodeSpacesAndTabs(const std::string& url) {
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    if (c == ' ') {
      out += "%20";
    } else if (c == '\t') {
      out += "%09";
    } else {
      out += c;
    }
  }
  return out;
}

// The cast to unsigned char keeps bytes above 127, which are negative as a plain char, from
// reaching std::isalnum.
bool isPreBundleSegmentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// "/<segment>/rest" -> "/www/rest" when the segment is made of letters, digits, "-" and "_".
std::string replaceFirstSegmentWithWww(const std::string& path) {
  // The shortest path that can be rewritten is "/a/", three characters long; shorter paths and
  // paths without a leading slash come back unchanged.
  if (path.size() < 3 || path[0] != '/') return path;
  size_t end = 1;
  while (end < path.size() && isPreBundleSegmentChar(path[end])) ++end;
  // Each of these leaves the path unchanged: an empty first segment such as "//x", a path with no
  // second slash such as "/abc", or a segment holding another character such as "/a.b/c".
  // "/app-1/js/main.js" becomes "/www/js/main.js".
  if (end == 1 || end >= path.size() || path[end] != '/') return path;
  return "/www/" + path.substr(end + 1);
}

// The rebuilt file goes where the patch was received (the transfer's own file, beside its final
// place) and is put in place with one rename, as a downloaded file is.
Status storeRebuiltFile(const std::filesystem::path& received, const std::filesystem::path& target,
                        const std::string& bytes) {
  {
    // The inner scope closes the stream before the rename. The trunc mode overwrites the patch
    // bytes that were received into the same file.
    std::ofstream out(received, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // If the write fails, the error is returned and nothing is moved, so the target keeps its old
    // contents.
    if (!out.flush()) return Status::ioError("cannot write " + received.string());
  }
  return moveFileAtomically(received, target);
}

}  // namespace

// The frame must be owned by a shared_ptr because downloadResourceAsync captures weak_from_this in
// its completions. The callbacks are bound only after construction.
std::shared_ptr<TWCacheResources> TWCacheResources::create(std::shared_ptr<TWCacheContext> context,
                                                           std::string hostname, std::string application,
                                                           std::optional<std::string> version, bool preBundle,
                                                           TWDownloadSessionGetter downloadSessionGetter,
                                                           TWProgressBlock progress, TWErrorBlock error,
                                                           TWFinishBlock finish) {
  std::shared_ptr<TWCacheResources> frame(new TWCacheResources(std::move(context), std::move(hostname),
                                                               std::move(application), std::move(version),
                                                               preBundle, std::move(downloadSessionGetter)));
  frame->setOnProgressHandler(std::move(progress), std::move(error), std::move(finish));
  return frame;
}

TWCacheResources::TWCacheResources(std::shared_ptr<TWCacheContext> context, std::string frameHostname,
                                   std::string frameApplication, std::optional<std::string> version,
                                   bool isPreBundle, TWDownloadSessionGetter getter)
    : preBundle_(isPreBundle),
      versionToken_(std::move(version)),
      hostname_(std::move(frameHostname)),
      application_(std::move(frameApplication)),
      logger_(sharedCacheLogger()),
      context_(std::move(context)),
      downloadSessionGetter_(std::move(getter)) {
  // Without a session, or with a configured limit of zero or less, the queue runs one job at a
  // time.
  int width = 1;
  if (auto session = downloadSession()) {
    width = std::max(1, session->configuration().maxConnectionsPerHost);
  }
  // The queue name joins a random UUID and the version text, so it ends in "-n/a" when there is no
  // token.
  downloadQueue_ = std::make_shared<OperationQueue>(randomUUID() + "-" + versionText(), width);
}

// Jobs still queued are dropped first, then the transfers of jobs already handed out are
// cancelled. Pending entries whose operation has expired are skipped.
TWCacheResources::~TWCacheResources() {
  downloadQueue_->cancelAll();
  {
    std::lock_guard lock(pendingMutex_);
    for (auto& pending : pending_) {
      if (auto operation = pending.operation.lock()) operation->cancelTransfer();
    }
  }
  // Jobs still running wait for their transfers' completions, which may be queued behind the very
  // thread that drops this frame; let another thread wait for them.
  if (downloadQueue_->operationCount() > 0) {
    // The detached thread takes over the last reference to the queue, so this destructor returns
    // without waiting for running jobs.
    std::thread([queue = std::move(downloadQueue_)]() mutable { queue.reset(); }).detach();
  }
}

void TWCacheResources::setOnProgressHandler(TWProgressBlock progress, TWErrorBlock error,
                                            TWFinishBlock finish) {
  // The callbacks are swapped under the model lock because updateProgress, abortDownload and
  // reportFinish read them under that same lock.
  Lock lock(context_->modelLock());
  progressBlock_ = std::move(progress);
  errorBlock_ = std::move(error);
  finishBlock_ = std::move(finish);
}

// Returns null both when no getter was given and when the getter yields no session.
std::shared_ptr<URLSession> TWCacheResources::downloadSession() const {
  return downloadSessionGetter_ ? downloadSessionGetter_() : nullptr;
}

// The static "n/a" outlives every call, so a reference to it can be returned safely. An absent
// token and an empty token both map to it.
const std::string& TWCacheResources::versionText() const {
  static const std::string none = "n/a";
  return versionToken_ && !versionToken_->empty() ? *versionToken_ : none;
}

// Files the listed resources first and the URL aliases after them, so an alias whose target is in
// this frame's own list finds that entry already filed.
void TWCacheResources::populateCacheEntriesForResourcePool(const TWCacheEntryMap* pool,
                                                           const TWCacheEntryMap* preBundleEntries,
                                                           const std::vector<std::string>* resources,
                                                           const TWUrlMappings* urlMappings,
                                                           const TWUrlMappings* urlMappingsNoCache) {
  Lock lock(context_->modelLock());
  // totalResourcesCount_ is set only when a list is given; without one it keeps its earlier value.
  if (resources) {
    // A url listed twice would be filed once but counted twice, and the frame could never reach
    // its total: count distinct urls.
    std::set<std::string> distinct(resources->begin(), resources->end());
    totalResourcesCount_ = static_cast<int64_t>(distinct.size());
    for (const std::string& url : *resources) {
      // A key that is already filed is skipped. A repeated URL, or a second call, therefore
      // neither replaces an entry nor counts it again as initial.
      if (cacheEntries_.count(url)) continue;
      if (pool) {
        auto found = pool->find(url);
        // A pool entry is shared as the same object rather than copied, and it counts toward
        // initialResourcesCount_, which is the first number passed to the progress callback.
        if (found != pool->end() && found->second) {
          addResource(found->second, url);
          ++initialResourcesCount_;
          continue;
        }
      }
      auto entry =
          std::make_shared<TWCacheEntry>(url, getFileNameForURL(url, preBundle_).value_or(""), preBundle_);
      entry->mimeType = TWCacheEntry::mimeTypeForUrl(url);
      entry->encoding = "UTF-8";
      // A bundle entry marks the new entry as prebundled and supplies its type, encoding and
      // bundle file name, even when the frame itself is not a prebundle frame.
      if (preBundleEntries) {
        auto bundled = preBundleEntries->find(url);
        if (bundled != preBundleEntries->end() && bundled->second) {
          entry->preBundled = true;
          entry->mimeType = bundled->second->mimeType;
          entry->encoding = bundled->second->encoding;
          entry->fileName = bundled->second->fileName;
        }
      }
      addResource(entry, url);
    }
  }

  // Each alias is filed under its own key but points at an entry for its target URL. That entry
  // borrows the file, status and digest of the target's entry, taken from the pool or from this
  // frame.
  auto addMappings = [&](const TWUrlMappings* mappings, bool noCache, const char* missingMessage) {
    if (!mappings) return;
    for (const auto& [alias, target] : *mappings) {
      auto entry = std::make_shared<TWCacheEntry>(target, getFileNameForURL(target, preBundle_).value_or(""),
                                                  preBundle_);
      entry->resourceMapping = true;
      entry->noCache = noCache;
      TWCacheEntryPtr source;
      if (pool) {
        auto found = pool->find(target);
        if (found != pool->end()) source = found->second;
      }
      // getResourceForUrl takes the model lock again while this method already holds it.
      if (!source) source = getResourceForUrl(target);
      if (source) {
        entry->fileName = source->fileName;
        entry->preBundled = source->preBundled;
        entry->mimeType = source->mimeType;
        entry->encoding = source->encoding;
        entry->status = source->status;
        entry->localDigest = source->localDigest;
        entry->cacheVersions = source->cacheVersions;
      } else {
        // The alias is still filed, but with only the defaults set above, because no source entry
        // was found to copy from.
        cacheLogDebug(logger_, missingMessage);
      }
      addResource(entry, alias);
    }
  };
  // Plain mappings are filed first. addResource overwrites by key, so an alias present in both
  // maps ends up as the no-cache entry.
  addMappings(urlMappings, false, "Manifest inconsistency: URL for mapping was not found");
  addMappings(urlMappingsNoCache, true, "Manifest inconsistency: URL for mapping no cache was not found");
}

void TWCacheResources::addResource(const TWCacheEntryPtr& entry, const std::optional<std::string>& key) {
  Lock lock(context_->modelLock());
  // A null entry, or a missing or empty key, is only logged and never filed. A valid key replaces
  // any entry already filed under it.
  if (!entry || !key || key->empty()) {
    cacheLogDebug(logger_, "Failed to add entry " + (entry ? entry->urlText() : std::string()) +
                               " to cache entries dictionary in the frame");
    return;
  }
  cacheEntries_[*key] = entry;
}

TWCacheEntryPtr TWCacheResources::getResourceForUrl(const std::string& key) const {
  Lock lock(context_->modelLock());
  // Returns null for a key that is not filed.
  auto it = cacheEntries_.find(key);
  return it == cacheEntries_.end() ? nullptr : it->second;
}

std::optional<std::string> TWCacheResources::getFileNameForURL(const std::string& url,
                                                               bool forPreBundle) const {
  // A server file name is "<application key>/<stableHash64 in decimal>". The query takes part in
  // the hash, so "/a.js?v=1" and "/a.js?v=2" get different files.
  if (!forPreBundle) {
    return applicationKey(hostname_, application_) + "/" + std::to_string(stableHash64(url));
  }
  // A bundle file name drops the query and rewrites the first segment, so "/app/a.js?v=2" becomes
  // "/www/a.js".
  return replaceFirstSegmentWithWww(url.substr(0, url.find('?')));
}

std::string TWCacheResources::getVersionTokensAsString() const {
  Lock lock(context_->modelLock());
  // An absent current token is passed as an empty string rather than "n/a".
  return versionTokensHeaderValue(versionTokenBeforeDownloading_, versionTokenBeforeCreation_,
                                  versionToken_.value_or(""));
}

// Runs in three phases. First the run state is reset under the lock. Then each entry is sorted
// into held, kept, copied or to-fetch. Finally all fetches are scheduled after the loop.
void TWCacheResources::startDownload() {
  std::vector<TWCacheEntryPtr> entries;
  bool begunBefore = false;
  {
    Lock lock(context_->modelLock());
    cacheLogDebug(logger_, "Downloading resources for the cache version: " + versionText());
    // A frame that was downloading or failed has been tried before, in this run or an earlier one.
    begunBefore = status_ == TWFrameStatus::Downloading || status_ == TWFrameStatus::Failed;
    status_ = TWFrameStatus::Downloading;
    numberOfRetries_ = 0;
    processedResourcesCount_ = 0;
    allResourcesDownloaded_ = true;
    // Completions capture the generation they started in, so bumping it here makes any earlier
    // run's late completions be treated as cancelled.
    ++downloadGeneration_;
    downloadCancelled_ = false;
    finishReported_ = false;
    // Aliases are left out because they share files with their target entries and are not part of
    // totalResourcesCount_.
    for (const auto& [key, entry] : cacheEntries_) {
      if (!entry->resourceMapping) entries.push_back(entry);
    }
    // The total counts distinct URLs, and the map's keys are distinct, so a total of zero means
    // there is no real entry to fetch.
    if (totalResourcesCount_ == 0) {
      // Nothing to fetch: the download is complete at once.
      status_ = TWFrameStatus::Complete;
      reportFinish(true);
      return;
    }
  }

  size_t held = 0;
  size_t kept = 0;
  std::vector<TWCacheEntryPtr> toFetch;
  for (const TWCacheEntryPtr& entry : entries) {
    TWResourceStatus current;
    bool missingFile = false;
    bool bundled;
    {
      Lock lock(context_->modelLock());
      // This is checked for each entry: an abort during the loop stops any further sorting or
      // scheduling, with nothing logged.
      if (downloadCancelled_ || status_ != TWFrameStatus::Downloading) return;
      current = entry->status;
      // An entry marked Cached whose file no longer exists is treated as missing, so it falls
      // through to be fetched.
      missingFile = current == TWResourceStatus::Cached && !checkResourceExitsAtCache(*entry);
      bundled = entry->preBundled;
    }
    // A file held for an earlier version counts for a signed one only as the file signed for.
    if (current == TWResourceStatus::Cached && !missingFile && matchesSignedDigest(*entry)) {
      // Reporting it as Cached counts it toward processedResourcesCount_, as every held file must
      // be for the frame to reach its total.
      updateResource(entry, TWResourceStatus::Cached);
      cacheLogDebug(logger_, "Resource already fetched: " + entry->urlText());
      ++held;
      continue;
    }
    // A stored entry whose file has gone, and an entry left "downloading" by an interrupted or
    // cancelled download (one download runs at a time), are fetched again: waiting for them
    // would keep this frame from ever reaching its total. Unless the file is there after all:
    // a download cut short by a kill stored it, checked, after the manifest was last written.
    if (!bundled && keepStoredFile(entry)) {
      ++held;
      ++kept;
      continue;
    }
    if (bundled) {
      switch (copyPreBundleResource(entry)) {
        case TWPreBundleCopy::Copied:
          continue;
        // The copy threw an exception and abortDownload has already failed the frame.
        case TWPreBundleCopy::DownloadAborted:
          return;
        case TWPreBundleCopy::NotCopied: {
          // The bundle could not provide the file: fetch it from the server instead, so the frame
          // still finishes (or aborts when the budget is spent).
          Lock lock(context_->modelLock());
          // The entry switches to its server file name so the download lands in the cache instead
          // of at the bundle path.
          entry->fileName = getFileNameForURL(entry->urlText(), false);
          entry->preBundled = false;
          break;
        }
      }
    }
    toFetch.push_back(entry);
  }
  // The resume line is logged only for a frame tried before, or when files stored before the
  // manifest was last written were kept.
  if (begunBefore || kept > 0) {
    cacheLogWarning(logger_, "Resuming caching operation for version: " + versionText() + ": " +
                                 std::to_string(held) + " of " + std::to_string(entries.size()) +
                                 " files already held (" + std::to_string(kept) +
                                 " of them stored before the manifest was last written), " +
                                 std::to_string(toFetch.size()) + " to fetch");
  }
  // Scheduled outside the lock. Completions may arrive while scheduling continues, since each
  // transfer runs asynchronously.
  for (const TWCacheEntryPtr& entry : toFetch) downloadResourceAsync(entry);
}

// Returns true after recording the digest and counting the file as Cached. A file that exists but
// fails validation or its signed SHA-256 is deleted before false is returned.
bool TWCacheResources::keepStoredFile(const TWCacheEntryPtr& entry) {
  std::filesystem::path path;
  std::optional<std::string> expectedSha256;
  {
    Lock lock(context_->modelLock());
    // An entry without a file name has nowhere to look, so no file is kept.
    if (!entry->fileName) return false;
    path = context_->localFilePath(*entry);
    expectedSha256 = expectedSha256For(entry->urlText());
  }
  std::error_code ec;
  // A missing, non-regular or unreadable file yields false and is not removed.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
  const std::optional<std::string> bytes = readWholeFile(path);
  if (!bytes) return false;
  TWFileDigests digests;
  digests.add(*bytes);
  const TWFileDigests::Result checked = digests.finish();
  if (!TWResourceVerifier::validateReceivedResource(*entry, path, checked).isOk() ||
      (expectedSha256 && sha256Hex(*bytes) != *expectedSha256)) {
    // Not the file its URL names: it goes, and the download fetches the right one.
    cacheLogDebug(logger_, "Removing a stored file that fails its check: " + entry->urlText());
    std::filesystem::remove(path, ec);
    return false;
  }
  cacheLogDebug(logger_, "Kept a file stored before: " + entry->urlText());
  Lock lock(context_->modelLock());
  // The digest is recorded before updateResource reports the entry, so the progress callback sees
  // it already verified.
  entry->localDigest = checked.localDigest;
  updateResource(entry, TWResourceStatus::Cached);
  return true;
}

std::optional<std::string> TWCacheResources::expectedSha256For(const std::string& url) const {
  Lock lock(context_->modelLock());
  // Signed digests are keyed by URL without the query, so "/a.js?v=1" looks up "/a.js".
  auto digest = expectedSha256_.find(url.substr(0, url.find('?')));
  if (digest == expectedSha256_.end()) return std::nullopt;
  return digest->second;
}

void TWCacheResources::downloadResourceAsync(const TWCacheEntryPtr& entry) {
  // Downloading is not counted by updateProgress; it only records the version and marks the entry
  // busy.
  updateResource(entry, TWResourceStatus::Downloading);
  const std::string& path = entry->urlText();
  std::string failure;
  std::shared_ptr<URLSession> session = downloadSession();
  if (path.empty() || path[0] != '/') {
    // Anything but a server-relative path would change the host the request goes to.
    failure = "not a server-relative URL";
  } else if (!session) {
    failure = "no download session";
  }
  if (failure.empty()) {
    try {
      uint64_t generation;
      std::filesystem::path directory;
      {
        Lock lock(context_->modelLock());
        // The generation is captured under the lock. The download directory is the target's own
        // directory, which lets the final rename stay within one folder.
        generation = downloadGeneration_;
        directory = context_->localFilePath(*entry).parent_path();
      }
      HTTPHeaders headers;
      headers[kVersionTokensHeader] = getVersionTokensAsString();
      std::weak_ptr<TWCacheResources> weakSelf = weak_from_this();
      // A changed file the device holds an earlier version of comes as a patch, when the version
      // offers one; once, so a patch that fails leaves the file to come whole.
      std::optional<TWPatchPlan::Patch> patch;
      {
        Lock lock(context_->modelLock());
        // take removes the patch from the plan, so a retry or the fallback for this entry asks for
        // the whole file.
        if (patchPlan_) patch = patchPlan_->take(path);
      }
      if (patch) {
        // A patch transfer has no digest hook: its bytes are the patch, not the file, and
        // handlePatchCompletion checks the rebuilt result instead.
        auto operation = std::make_shared<TWDownloadOperation>(
            session, "https://" + hostname_ + percentEncodeSpacesAndTabs(patch->offer.path),
            std::move(headers), URLSession::DownloadOptions{directory, {}, {}},
            [weakSelf, entry, generation, patch = *patch](const std::filesystem::path& location,
                                                          std::optional<HTTPURLResponse> response,
                                                          std::optional<URLError> error) {
              // Once the frame is gone, the completion does nothing at all.
              if (auto self = weakSelf.lock()) {
                self->handlePatchCompletion(entry, generation, patch, location, response, error);
              }
            });
        // The job is recorded before it is queued, so cancelDownload can find it even if it starts
        // at once.
        addPendingDownload({operation, entry});
        downloadQueue_->add(operation);
        return;
      }
      // Received beside its final place and checked as it is written: stored with one rename,
      // never read back.
      auto digests = std::make_shared<TWFileDigests>();
      // The digest object is shared between the write hook and the completion, which finishes it
      // once the transfer ends.
      auto operation = std::make_shared<TWDownloadOperation>(
          session, "https://" + hostname_ + percentEncodeSpacesAndTabs(path), std::move(headers),
          TWFileDigests::downloadOptions(digests, directory),
          [weakSelf, entry, generation, digests](const std::filesystem::path& location,
                                                 std::optional<HTTPURLResponse> response,
                                                 std::optional<URLError> error) {
            if (auto self = weakSelf.lock()) {
              self->handleDownloadCompletion(entry, generation, location, response, error, *digests);
            }
          });
      addPendingDownload({operation, entry});
      downloadQueue_->add(operation);
      return;
    } catch (const std::exception& e) {
      // An exception while setting up a transfer becomes the failure text and aborts the frame
      // below.
      failure = e.what();
    }
  }
  std::string text = "Failed to download resource " + path + ": " + failure;
  cacheLogError(logger_, text);
  // A scheduling failure is never retried: it fails the entry and aborts the whole frame.
  Lock lock(context_->modelLock());
  abortDownload(text);
  updateResource(entry, TWResourceStatus::Failed);
}

// Adding is amortised: when a sweep leaves 40 live jobs, the next sweep waits until the list holds
// 80 (or the minimum size, if that is larger).
void TWCacheResources::addPendingDownload(PendingDownload download) {
  std::lock_guard lock(pendingMutex_);
  // Finished jobs are swept out only once the list has doubled since the last sweep: sweeping on
  // every add made queueing a version of n files cost n * n / 2 checks.
  if (pending_.size() >= pendingSweepSize_) {
    // Drops entries whose operation has expired or has finished.
    std::erase_if(pending_, [](const PendingDownload& p) {
      auto operation = p.operation.lock();
      return !operation || operation->state() == TWDownloadOperation::State::Finished;
    });
    pendingSweepSize_ = std::max<size_t>(kMinimumPendingSweepSize, 2 * pending_.size());
  }
  pending_.push_back(std::move(download));
}

bool TWCacheResources::isCurrentDownload(uint64_t generation) const {
  // Callers hold the model lock, since both fields change under it.
  return generation == downloadGeneration_ && !downloadCancelled_;
}

// Checks run in this order: cancellation, local write failure, transfer or HTTP failure, content
// type, validation, signed SHA-256, then the rename into place. Only the transfer and HTTP
// failures are retried.
void TWCacheResources::handleDownloadCompletion(const TWCacheEntryPtr& entry, uint64_t generation,
                                                const std::filesystem::path& location,
                                                const std::optional<HTTPURLResponse>& response,
                                                const std::optional<URLError>& error,
                                                TWFileDigests& digests) {
  const std::string& url = entry->urlText();
  bool cancelled = error && error->code == URLError::Cancelled;
  {
    Lock lock(context_->modelLock());
    // A completion from an earlier generation is handled just like a cancelled transfer.
    cancelled = cancelled || !isCurrentDownload(generation);
  }
  if (cancelled) {
    cacheLogDebug(logger_, "Canceled download for resource " + url);
    Lock lock(context_->modelLock());
    // The entry goes back to NotCached only if it is still Downloading. It is not reported, so it
    // is not counted in progress.
    if (entry->status == TWResourceStatus::Downloading) entry->status = TWResourceStatus::NotCached;
    return;
  }
  // A file that cannot be written aborts the frame at once, with no retry.
  if (error && error->code == URLError::CannotWriteToFile) {
    cacheLogError(logger_, "Failed to store downloaded resource " + url + ": " + error->description);
    abortAtOnce(entry, "Cannot store resource " + url + ": " + error->description);
    return;
  }
  // A transfer error, a missing response or any status other than 200 goes to the shared retry
  // budget.
  if (error || !response || response->statusCode != 200) {
    resourceDownloadFailed(entry, downloadFailureReason(response, error));
    return;
  }

  std::filesystem::path target;
  {
    Lock lock(context_->modelLock());
    // The target path is taken after processContentType has run on the entry, so it reflects the
    // entry as processed.
    TWResourceVerifier::processContentType(contentTypeOf(response), *entry);
    target = context_->localFilePath(*entry);
  }
  if (target.empty()) {
    resourceDownloadFailed(entry, "no valid file name");
    return;
  }
  // The file is checked before it is moved into place, so a file that fails its check is never
  // where it would be served, not even for an instant.
  const TWFileDigests::Result checked = digests.finish();
  if (const Status valid = TWResourceVerifier::validateReceivedResource(*entry, location, checked);
      !valid.isOk()) {
    cacheLogError(logger_, "Failed to store downloaded resource " + url + ": " + valid.message());
    resourceDownloadFailed(entry, valid.message());
    return;
  }
  // A signed version's file must be the one signed for, not only one with the same MD5.
  const std::optional<std::string> expected = expectedSha256For(url);
  // A signed SHA-256 mismatch aborts the frame at once rather than retrying.
  if (expected && sha256HexOfFile(location) != expected) {
    abortAtOnce(entry, "Refused resource " + url + ": its SHA-256 does not match the signed manifest");
    return;
  }
  // The rename is the only step that makes the file visible at the place it is served from.
  if (const Status moved = moveFileAtomically(location, target); !moved.isOk()) {
    cacheLogError(logger_, "Failed to store downloaded resource " + url + ": " + moved.message());
    abortAtOnce(entry, "Cannot store resource " + url + ": " + moved.message());
    return;
  }
  cacheLogDebug(logger_, "Downloaded resource " + url);
  Lock lock(context_->modelLock());
  // The digest from the write hook is stored, so reads can check the file without hashing its
  // whole content again.
  entry->localDigest = checked.localDigest;
  updateResource(entry, TWResourceStatus::Cached);
}

// A patch failure of any kind except a local write error falls back to fetching the whole file. A
// write error aborts the frame.
void TWCacheResources::handlePatchCompletion(const TWCacheEntryPtr& entry, uint64_t generation,
                                             const TWPatchPlan::Patch& patch,
                                             const std::filesystem::path& location,
                                             const std::optional<HTTPURLResponse>& response,
                                             const std::optional<URLError>& error) {
  const std::string& url = entry->urlText();
  // The transfer's own file is removed once this returns; nothing of it is kept.
  bool cancelled = error && error->code == URLError::Cancelled;
  {
    Lock lock(context_->modelLock());
    cancelled = cancelled || !isCurrentDownload(generation);
  }
  if (cancelled) {
    cacheLogDebug(logger_, "Canceled download for resource " + url);
    Lock lock(context_->modelLock());
    if (entry->status == TWResourceStatus::Downloading) entry->status = TWResourceStatus::NotCached;
    return;
  }
  if (error && error->code == URLError::CannotWriteToFile) {
    cacheLogError(logger_, "Failed to store downloaded resource " + url + ": " + error->description);
    abortAtOnce(entry, "Cannot store resource " + url + ": " + error->description);
    return;
  }
  std::filesystem::path target;
  {
    Lock lock(context_->modelLock());
    target = context_->localFilePath(*entry);
  }
  Status stored = Status::ok();
  // A failed transfer, a missing file name or a failed rebuild only records a reason and falls
  // through to the fallback below.
  if (error || !response || response->statusCode != 200) {
    stored = Status::notFound(downloadFailureReason(response, error));
  } else if (target.empty()) {
    stored = Status::invalidArgument("no valid file name");
  } else {
    // The rebuild gets the signed SHA-256, when there is one, to check its result against.
    Result<TWPatchedFile> rebuilt = TWPatchedFile::rebuild(*entry, patch, location, expectedSha256For(url));
    if (!rebuilt.isOk()) {
      stored = rebuilt.status();
    } else if (Status written = storeRebuiltFile(location, target, rebuilt->bytes); !written.isOk()) {
      cacheLogError(logger_, "Failed to store patched resource " + url + ": " + written.message());
      abortAtOnce(entry, "Cannot store resource " + url + ": " + written.message());
      return;
    } else {
      cacheLogDebug(logger_, "Patched resource " + url + " from " + patch.baseFile.string() + " with " +
                                 std::to_string(patch.offer.size) + " bytes instead of " +
                                 std::to_string(patch.fileSize));
      Lock lock(context_->modelLock());
      // These counters feed the summary that reportFinish logs.
      entry->localDigest = rebuilt->digests.localDigest;
      ++patchedFiles_;
      patchedBytes_ += patch.offer.size;
      patchedFileBytes_ += patch.fileSize;
      updateResource(entry, TWResourceStatus::Cached);
      return;
    }
  }
  // Never a failure of the version: the whole file is the way back.
  cacheLogWarning(logger_, "The patch " + patch.offer.path + " for " + url + " was not used (" +
                               stored.message() + "): fetching the whole file");
  {
    // The fallback runs only while this run is still downloading; otherwise the entry is released
    // as not cached.
    Lock lock(context_->modelLock());
    if (downloadCancelled_ || status_ != TWFrameStatus::Downloading) {
      if (entry->status == TWResourceStatus::Downloading) entry->status = TWResourceStatus::NotCached;
      return;
    }
  }
  // The entry is still Downloading, and this request fetches the whole file because the patch was
  // taken from the plan. The retry counter is not raised.
  downloadResourceAsync(entry);
}

// The retry counter is shared by all entries and reset in startDownload, so it is a budget for the
// whole run. With a limit of 2, three retries happen and the fourth failure aborts.
void TWCacheResources::resourceDownloadFailed(const TWCacheEntryPtr& entry,
                                              const std::optional<std::string>& message) {
  std::string text =
      "Failed to download resource " + entry->urlText() + " with error: " + message.value_or("(null)");
  cacheLogDebug(logger_, text);
  Lock lock(context_->modelLock());
  if (downloadCancelled_ || status_ != TWFrameStatus::Downloading) {
    // The download already ended (aborted or cancelled): no more retries.
    if (entry->status == TWResourceStatus::Downloading) entry->status = TWResourceStatus::NotCached;
    return;
  }
  // numberOfRetries takes the model lock again while this method already holds it.
  if (numberOfRetries() > maxNumberOfRetries_) {
    abortDownload(text);
    updateResource(entry, TWResourceStatus::Failed);
    return;
  }
  cacheLogDebug(logger_, "Retrying resource " + entry->urlText());
  incrementNumberOfRetries();
  downloadResourceAsync(entry);
}

// Fails the frame without retrying, unless the run has already ended, in which case the entry is
// only released.
void TWCacheResources::abortAtOnce(const TWCacheEntryPtr& entry, const std::string& text) {
  cacheLogError(logger_, text);
  Lock lock(context_->modelLock());
  if (downloadCancelled_ || status_ != TWFrameStatus::Downloading) {
    if (entry->status == TWResourceStatus::Downloading) entry->status = TWResourceStatus::NotCached;
    return;
  }
  abortDownload(text);
  updateResource(entry, TWResourceStatus::Failed);
}

bool TWCacheResources::matchesSignedDigest(const TWCacheEntry& entry) const {
  std::optional<std::string> expected;
  std::filesystem::path file;
  {
    Lock lock(context_->modelLock());
    const std::string& url = entry.urlText();
    auto digest = expectedSha256_.find(url.substr(0, url.find('?')));
    // A URL without a signed digest always matches.
    if (digest == expectedSha256_.end()) return true;
    expected = digest->second;
    file = context_->localFilePath(entry);
  }
  // The file is hashed outside the lock; a file that was replaced after its path was read is
  // judged by what is there now.
  if (sha256HexOfFile(file) == expected) return true;
  cacheLogWarning(logger_, "The file held for " + entry.urlText() + " is not the one signed for version " +
                               versionText() + ": it is fetched again");
  return false;
}

void TWCacheResources::setExpectedSha256(std::map<std::string, std::string> digests) {
  // Read by startDownload, keepStoredFile and the completions, so it must be set before
  // startDownload to apply.
  Lock lock(context_->modelLock());
  expectedSha256_ = std::move(digests);
}

void TWCacheResources::setPatchPlan(std::shared_ptr<TWPatchPlan> plan) {
  // Only patches still in the plan when a transfer is scheduled are used.
  Lock lock(context_->modelLock());
  patchPlan_ = std::move(plan);
}

// Has no effect once the frame is Complete or Failed, so callers may abort more than once.
// Otherwise it fails the frame, cancels its jobs, then calls the error callback and finishes with
// false.
void TWCacheResources::abortDownload(const std::string& message) {
  Lock lock(context_->modelLock());
  if (status_ == TWFrameStatus::Complete || status_ == TWFrameStatus::Failed) return;
  std::string text = "Aborting resources download. " + message;
  cacheLogWarning(logger_, text);
  status_ = TWFrameStatus::Failed;
  cancelDownload();
  if (auto error = errorBlock_) error(text);
  reportFinish(false);
}

void TWCacheResources::cancelDownload() {
  // The pending list is swapped out under pendingMutex_, which is released before the model lock
  // is taken, so this method never holds both locks at once.
  std::vector<PendingDownload> pending;
  {
    std::lock_guard lock(pendingMutex_);
    pending.swap(pending_);
  }
  // The queue owns the jobs that have not started: hold them before it lets them go.
  std::vector<std::pair<std::shared_ptr<TWDownloadOperation>, TWCacheEntryPtr>> jobs;
  for (auto& item : pending) {
    // Strong references are taken before cancelAll, because the queue stops owning jobs that have
    // not started.
    if (auto operation = item.operation.lock()) jobs.emplace_back(std::move(operation), item.entry);
  }
  Lock lock(context_->modelLock());
  // From now on, completions and the startDownload loop see the run as cancelled.
  downloadCancelled_ = true;
  downloadQueue_->cancelAll();
  for (auto& [operation, entry] : jobs) {
    // Jobs dropped before they started never complete: their entries go back to "not cached"
    // here; running ones do so in their completion.
    if (operation->state() == TWDownloadOperation::State::Ready &&
        entry->status == TWResourceStatus::Downloading) {
      entry->status = TWResourceStatus::NotCached;
    }
    operation->cancelTransfer();
  }
}

// Returns Copied when the bundle file is copied into the cache and matches any signed digest,
// NotCopied when the caller should fetch it instead, and DownloadAborted after an exception has
// failed the frame.
TWPreBundleCopy TWCacheResources::copyPreBundleResource(const TWCacheEntryPtr& entry) {
  std::string url;
  std::optional<std::string> savedFileName;
  bool savedPreBundled = false;
  std::filesystem::path source;
  std::filesystem::path destination;
  try {
    updateResource(entry, TWResourceStatus::Downloading);
    {
      Lock lock(context_->modelLock());
      url = entry->urlText();
      savedFileName = entry->fileName;
      savedPreBundled = entry->preBundled;
      // The source is resolved with the bundle name before the entry switches to its server name.
      source = context_->localFilePath(*entry);
      entry->fileName = getFileNameForURL(url, false);
      entry->preBundled = false;
      destination = context_->localFilePath(*entry);
    }
    std::string error;
    TWFileDigests digests;
    std::error_code ec;
    if (source.empty() || destination.empty()) {
      error = "invalid file name";
    } else {
      std::filesystem::create_directories(destination.parent_path(), ec);
      // An empty status message means the copy succeeded. Bytes feed the digests as they are
      // copied, so the file is not read a second time.
      error = copyFileAtomically(source, destination, [&](std::string_view bytes) {
                digests.add(bytes);
              }).message();
    }
    if (!error.empty()) {
      cacheLogError(logger_, "Could not copy resource " + url + " from prebundle with error: " + error);
      Lock lock(context_->modelLock());
      // The bundle name and flag are restored so the entry is left as it was before the copy.
      entry->fileName = savedFileName;
      entry->preBundled = savedPreBundled;
      // Recorded without counting: the caller decides how the resource is obtained instead.
      entry->addCacheVersion(versionToken_.value_or(""));
      entry->status = TWResourceStatus::NotCached;
      return TWPreBundleCopy::NotCopied;
    }
    // This check runs on the copied file, since the entry now names its server location.
    if (!matchesSignedDigest(*entry)) {
      // Not the file signed for: fetched instead, and checked as it comes.
      std::filesystem::remove(destination, ec);
      Lock lock(context_->modelLock());
      entry->fileName = savedFileName;
      entry->preBundled = savedPreBundled;
      entry->status = TWResourceStatus::NotCached;
      return TWPreBundleCopy::NotCopied;
    }
    cacheLogDebug(logger_, "Copied prebundled resource " + url + " to " + destination.string());
    // A copy that fails its content hash keeps no digest: it is checked the slow way when served,
    // and repaired then, as before.
    const TWFileDigests::Result checked = digests.finish();
    // A copy that fails its content check is still kept as Cached, but without a local digest.
    const bool intact = !TWResourceVerifier::isReceivedResourceCorrupted(*entry, destination, checked);
    Lock lock(context_->modelLock());
    entry->localDigest = intact ? std::optional(checked.localDigest) : std::nullopt;
    updateResource(entry, TWResourceStatus::Cached);
    return TWPreBundleCopy::Copied;
  } catch (const std::exception& e) {
    std::string text = "Could not copy resource " + url + " from prebundle with error: " + e.what();
    cacheLogError(logger_, text);
    abortDownload(text);
    return TWPreBundleCopy::DownloadAborted;
  }
}

// Every status change records the running version on the entry. A Cached entry with no file on
// disk keeps its Cached status but is reported as Failed.
void TWCacheResources::updateResource(const TWCacheEntryPtr& entry, TWResourceStatus newStatus) {
  Lock lock(context_->modelLock());
  entry->addCacheVersion(versionToken_.value_or(""));
  entry->status = newStatus;
  TWResourceStatus reported = newStatus;
  if (newStatus == TWResourceStatus::Cached && !checkResourceExitsAtCache(*entry))
    reported = TWResourceStatus::Failed;
  updateProgress(reported);
}

// Downloading is ignored. Cached and Failed are counted. Any value other than Cached clears
// allResourcesDownloaded_. With a total of 3 and reports of Cached, Failed, Cached, the third
// report sets the frame to Failed and finishes with false.
void TWCacheResources::updateProgress(TWResourceStatus value) {
  Lock lock(context_->modelLock());
  if (value == TWResourceStatus::Downloading) return;
  if (value == TWResourceStatus::Cached || value == TWResourceStatus::Failed) ++processedResourcesCount_;
  // Counted before the callback: a checkpoint it writes lets go of the model lock, and another
  // resource's progress may decide the finish meanwhile.
  allResourcesDownloaded_ = allResourcesDownloaded_ && value == TWResourceStatus::Cached;
  const int64_t processed = processedResourcesCount_;
  // Called through a copy: a caching request may bind new callbacks while this one runs.
  if (auto progress = progressBlock_) progress(initialResourcesCount_, processed, totalResourcesCount_);
  // The finish is decided by equality with the total, and finishReported_ keeps it to a single
  // report.
  if (processedResourcesCount_ == totalResourcesCount_ && !finishReported_) {
    status_ = allResourcesDownloaded_ ? TWFrameStatus::Complete : TWFrameStatus::Failed;
    reportFinish(allResourcesDownloaded_);
  }
}

void TWCacheResources::reportFinish(bool success) {
  // Reset only in startDownload, so each run reports its finish once.
  if (finishReported_) return;
  finishReported_ = true;
  if (patchedFiles_ > 0) {
    cacheLogInfo(logger_, "Version " + versionText() + ": " + std::to_string(patchedFiles_) +
                              " changed files came as patches, " + std::to_string(patchedBytes_) +
                              " bytes instead of " + std::to_string(patchedFileBytes_));
  }
  // Called through a copy of the callback.
  if (auto finish = finishBlock_) finish(success);
}

bool TWCacheResources::checkResourceExitsAtCache(const TWCacheEntry& entry) const {
  std::filesystem::path path = context_->localFilePath(entry);
  std::error_code ec;
  // Checks existence only; an error from the check counts as absent.
  return !path.empty() && std::filesystem::exists(path, ec);
}

bool TWCacheResources::fileExistsAtPreBundled(const TWCacheEntry& entry) const {
  // Resolves through the entry's current file name, which is the bundle path while preBundled is
  // set.
  return checkResourceExitsAtCache(entry);
}

int64_t TWCacheResources::numberOfRetries() const {
  Lock lock(context_->modelLock());
  return numberOfRetries_;
}

void TWCacheResources::incrementNumberOfRetries() {
  Lock lock(context_->modelLock());
  ++numberOfRetries_;
}

Json TWCacheResources::jsonDictionary() const {
  PropertyListBuilder form;
  writeManifestForm(form);
  // An empty object is returned when the builder produces no JSON.
  return form.json().value_or(Json::object());
}

void TWCacheResources::writeManifestForm(PropertyListBuilder& out) const {
  // Fields holding their defaults are left out, but both mapping dictionaries are always written,
  // even when empty.
  Lock lock(context_->modelLock());
  // In key order, which spares the writer a sort.
  out.beginDictionary();
  if (!application_.empty()) {
    out.key("application");
    out.string(application_);
  }
  if (frameToDelete_) {
    out.key("frameToDelete");
    out.boolean(true);
  }
  if (!hostname_.empty()) {
    out.key("hostname");
    out.string(hostname_);
  }
  if (preBundle_) {
    out.key("preBundle");
    out.boolean(true);
  }
  out.key("resources");
  out.beginArray();
  // Resources are listed in key order, and aliases are excluded because they appear only in the
  // mapping dictionaries.
  for (const auto& [key, entry] : cacheEntries_) {
    if (!entry->resourceMapping) out.string(entry->urlText());
  }
  out.end();
  if (status_ != TWFrameStatus::New) {
    out.key("status");
    out.integer(static_cast<int64_t>(status_));
  }
  for (const bool noCache : {false, true}) {
    out.key(noCache ? "urlMappingsNoCache" : "urlMappings");
    out.beginDictionary();
    for (const auto& [key, entry] : cacheEntries_) {
      // Each mapping is written as alias key to target URL, split by the noCache flag.
      if (!entry->resourceMapping || entry->noCache != noCache) continue;
      out.key(key);
      out.string(entry->urlText());
    }
    out.end();
  }
  if (versionToken_) {
    out.key("versionToken");
    out.string(*versionToken_);
  }
  out.end();
}

}  // namespace tw
