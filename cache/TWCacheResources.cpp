#include "cache/TWCacheResources.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "cache/TWCacheExceptions.h"
#include "cache/TWCacheLogging.h"
#include "cache/TWDownloadOperation.h"
#include "cache/TWFileChecksum.h"
#include "cache/TWVersionTokensHeader.h"
#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/OperationQueue.h"
#include "platform/PropertyListBuilder.h"
#include "platform/StableHash.h"

namespace tw {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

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

bool isPreBundleSegmentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
}

// "/<segment>/rest" -> "/www/rest" when the segment is made of letters, digits, "-" and "_".
std::string replaceFirstSegmentWithWww(const std::string& path) {
  if (path.size() < 3 || path[0] != '/') return path;
  size_t end = 1;
  while (end < path.size() && isPreBundleSegmentChar(path[end])) ++end;
  if (end == 1 || end >= path.size() || path[end] != '/') return path;
  return "/www/" + path.substr(end + 1);
}

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trimSpacesAndTabs(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Whether the text between from and to holds a line terminator as a regular expression's "."
// refuses to match it (LF, VT, FF, CR, NEL, LS, PS).
size_t lineEnd(const std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return i;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return i;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      return i;
    }
  }
  return text.size();
}

// "^/.+<marker>.+": the url starts with "/", has at least one character before the marker and
// at least one after it, none of them a line terminator.
bool matchesVersionTokenResource(const std::string& url, const std::string& marker) {
  if (url.empty() || url[0] != '/' || lineEnd(url, 0) != url.size()) return false;
  for (size_t at = url.find(marker, 2); at != std::string::npos; at = url.find(marker, at + 1)) {
    if (at + marker.size() < url.size()) return true;
  }
  return false;
}

std::string statusReason(const std::optional<HTTPURLResponse>& response,
                         const std::optional<URLError>& error) {
  if (error) return error->description;
  if (response) return "HTTP status " + std::to_string(response->statusCode);
  return "no response";
}

std::optional<std::string> contentTypeOf(const std::optional<HTTPURLResponse>& response) {
  if (!response) return std::nullopt;
  auto it = response->headers.find("Content-Type");
  if (it == response->headers.end()) return std::nullopt;
  return it->second;
}

// The verdict shared by files and bytes in memory: computed is the content's hash (empty when it
// could not be read), carriesToken looks for a version token in the content.
bool isCorrupted(const TWCacheEntry& entry, const std::string& computed,
                 const std::function<bool(const std::string& versionToken)>& carriesToken) {
  const std::string& url = entry.urlText();
  size_t question = url.find('?');
  if (question == std::string::npos) return false;
  std::string expected = url.substr(question + 1);
  if (expected.empty() || computed.empty() || expected == computed) return false;
  if (TWCacheResources::canFileBeVerifiedByVersionToken(url) && carriesToken(expected)) return false;
  cacheLogError(entry.logger, "Checksum failed for file " + url + ". Received hash: " + expected +
                                  " | Calculated hash: " + computed);
  return true;
}

}  // namespace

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
    : preBundle(isPreBundle),
      versionToken(std::move(version)),
      hostname(std::move(frameHostname)),
      application(std::move(frameApplication)),
      logger(sharedCacheLogger()),
      context_(std::move(context)),
      downloadSessionGetter_(std::move(getter)) {
  int width = 1;
  if (auto session = downloadSession()) {
    width = std::max(1, session->configuration().maxConnectionsPerHost);
  }
  downloadQueue_ = std::make_shared<OperationQueue>(randomUUID() + "-" + versionText(), width);
}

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
    std::thread([queue = std::move(downloadQueue_)]() mutable { queue.reset(); }).detach();
  }
}

void TWCacheResources::setOnProgressHandler(TWProgressBlock progress, TWErrorBlock error,
                                            TWFinishBlock finish) {
  Lock lock(context_->modelLock());
  progressBlock_ = std::move(progress);
  errorBlock_ = std::move(error);
  finishBlock_ = std::move(finish);
}

std::shared_ptr<URLSession> TWCacheResources::downloadSession() const {
  return downloadSessionGetter_ ? downloadSessionGetter_() : nullptr;
}

const std::string& TWCacheResources::versionText() const {
  static const std::string none = "n/a";
  return versionToken && !versionToken->empty() ? *versionToken : none;
}

void TWCacheResources::populateCacheEntriesForResourcePool(const TWCacheEntryMap* pool,
                                                           const TWCacheEntryMap* preBundleEntries,
                                                           const std::vector<std::string>* resources,
                                                           const TWUrlMappings* urlMappings,
                                                           const TWUrlMappings* urlMappingsNoCache) {
  Lock lock(context_->modelLock());
  if (resources) {
    // A url listed twice would be filed once but counted twice, and the frame could never reach
    // its total: count distinct urls.
    std::set<std::string> distinct(resources->begin(), resources->end());
    totalResourcesCount = static_cast<int64_t>(distinct.size());
    for (const std::string& url : *resources) {
      if (cacheEntries.count(url)) continue;
      if (pool) {
        auto found = pool->find(url);
        if (found != pool->end() && found->second) {
          addResource(found->second, url);
          ++initialResourcesCount;
          continue;
        }
      }
      auto entry =
          std::make_shared<TWCacheEntry>(url, getFileNameForURL(url, preBundle).value_or(""), preBundle);
      entry->mimeType = TWCacheEntry::mimeTypeForUrl(url);
      entry->encoding = "UTF-8";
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

  auto addMappings = [&](const TWUrlMappings* mappings, bool noCache, const char* missingMessage) {
    if (!mappings) return;
    for (const auto& [alias, target] : *mappings) {
      auto entry = std::make_shared<TWCacheEntry>(target, getFileNameForURL(target, preBundle).value_or(""),
                                                  preBundle);
      entry->resourceMapping = true;
      entry->noCache = noCache;
      TWCacheEntryPtr source;
      if (pool) {
        auto found = pool->find(target);
        if (found != pool->end()) source = found->second;
      }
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
        cacheLogDebug(logger, missingMessage);
      }
      addResource(entry, alias);
    }
  };
  addMappings(urlMappings, false, "Manifest inconsistency: URL for mapping was not found");
  addMappings(urlMappingsNoCache, true, "Manifest inconsistency: URL for mapping no cache was not found");
}

void TWCacheResources::addResource(const TWCacheEntryPtr& entry, const std::optional<std::string>& key) {
  Lock lock(context_->modelLock());
  if (!entry || !key || key->empty()) {
    cacheLogDebug(logger, "Failed to add entry " + (entry ? entry->urlText() : std::string()) +
                              " to cache entries dictionary in the frame");
    return;
  }
  cacheEntries[*key] = entry;
}

TWCacheEntryPtr TWCacheResources::getResourceForUrl(const std::string& key) const {
  Lock lock(context_->modelLock());
  auto it = cacheEntries.find(key);
  return it == cacheEntries.end() ? nullptr : it->second;
}

std::optional<std::string> TWCacheResources::getFileNameForURL(const std::string& url,
                                                               bool forPreBundle) const {
  if (!forPreBundle) {
    return applicationKey(hostname, application) + "/" + std::to_string(stableHash64(url));
  }
  return replaceFirstSegmentWithWww(url.substr(0, url.find('?')));
}

std::string TWCacheResources::getVersionTokensAsString() const {
  Lock lock(context_->modelLock());
  return versionTokensHeaderValue(versionTokenBeforeDownloading, versionTokenBeforeCreation,
                                  versionToken.value_or(""));
}

void TWCacheResources::startDownload() {
  std::vector<TWCacheEntryPtr> entries;
  {
    Lock lock(context_->modelLock());
    cacheLogDebug(logger, "Downloading resources for the cache version: " + versionText());
    status = TWFrameStatus::Downloading;
    numberOfRetries_ = 0;
    processedResourcesCount = 0;
    allResourcesDownloaded = true;
    ++downloadGeneration_;
    downloadCancelled_ = false;
    finishReported_ = false;
    for (const auto& [key, entry] : cacheEntries) {
      if (!entry->resourceMapping) entries.push_back(entry);
    }
    if (totalResourcesCount == 0) {
      // Nothing to fetch: the download is complete at once.
      status = TWFrameStatus::Complete;
      reportFinish(true);
      return;
    }
  }

  for (const TWCacheEntryPtr& entry : entries) {
    TWResourceStatus current;
    bool missingFile = false;
    {
      Lock lock(context_->modelLock());
      if (downloadCancelled_ || status != TWFrameStatus::Downloading) return;
      current = entry->status;
      missingFile = current == TWResourceStatus::Cached && !checkResourceExitsAtCache(*entry);
    }
    if (current == TWResourceStatus::Cached && !missingFile) {
      updateResource(entry, TWResourceStatus::Cached);
      cacheLogDebug(logger, "Resource already fetched: " + entry->urlText());
      continue;
    }
    // A stored entry whose file has gone, and an entry left "downloading" by an interrupted or
    // cancelled download (one download runs at a time), are fetched again: waiting for them
    // would keep this frame from ever reaching its total.
    bool bundled;
    {
      Lock lock(context_->modelLock());
      bundled = entry->preBundled;
    }
    if (bundled && copyPreBundleResource(entry)) continue;
    if (bundled) {
      // The bundle could not provide the file: fetch it from the server instead, so the frame
      // still finishes (or aborts when the budget is spent).
      Lock lock(context_->modelLock());
      entry->fileName = getFileNameForURL(entry->urlText(), false);
      entry->preBundled = false;
    }
    downloadResourceAsync(entry);
  }
}

void TWCacheResources::downloadResourceAsync(const TWCacheEntryPtr& entry) {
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
        generation = downloadGeneration_;
        directory = context_->localFilePath(*entry).parent_path();
      }
      HTTPHeaders headers;
      headers[kVersionTokensHeader] = getVersionTokensAsString();
      std::weak_ptr<TWCacheResources> weakSelf = weak_from_this();
      // Received beside its final place and checked as it is written: stored with one rename,
      // never read back.
      auto digests = std::make_shared<TWFileDigests>();
      auto operation = std::make_shared<TWDownloadOperation>(
          session, "https://" + hostname + percentEncodeSpacesAndTabs(path), std::move(headers),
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
      failure = e.what();
    }
  }
  std::string text = "Failed to download resource " + path + ": " + failure;
  cacheLogError(logger, text);
  Lock lock(context_->modelLock());
  abortDownload(text);
  updateResource(entry, TWResourceStatus::Failed);
}

void TWCacheResources::addPendingDownload(PendingDownload download) {
  std::lock_guard lock(pendingMutex_);
  // Finished jobs are swept out only once the list has doubled since the last sweep: sweeping on
  // every add made queueing a version of n files cost n * n / 2 checks.
  if (pending_.size() >= pendingSweepSize_) {
    std::erase_if(pending_, [](const PendingDownload& p) {
      auto operation = p.operation.lock();
      return !operation || operation->state() == TWDownloadOperation::State::Finished;
    });
    pendingSweepSize_ = std::max<size_t>(kMinimumPendingSweepSize, 2 * pending_.size());
  }
  pending_.push_back(std::move(download));
}

bool TWCacheResources::isCurrentDownload(uint64_t generation) const {
  return generation == downloadGeneration_ && !downloadCancelled_;
}

void TWCacheResources::handleDownloadCompletion(const TWCacheEntryPtr& entry, uint64_t generation,
                                                const std::filesystem::path& location,
                                                const std::optional<HTTPURLResponse>& response,
                                                const std::optional<URLError>& error,
                                                TWFileDigests& digests) {
  const std::string& url = entry->urlText();
  bool cancelled = error && error->code == URLError::Cancelled;
  {
    Lock lock(context_->modelLock());
    cancelled = cancelled || !isCurrentDownload(generation);
  }
  if (cancelled) {
    cacheLogDebug(logger, "Canceled download for resource " + url);
    Lock lock(context_->modelLock());
    if (entry->status == TWResourceStatus::Downloading) entry->status = TWResourceStatus::NotCached;
    return;
  }
  if (error && error->code == URLError::CannotWriteToFile) {
    cacheLogError(logger, "Failed to store downloaded resource " + url + ": " + error->description);
    abortAtOnce(entry, "Cannot store resource " + url + ": " + error->description);
    return;
  }
  if (error || !response || response->statusCode != 200) {
    resourceDownloadFailed(entry, statusReason(response, error));
    return;
  }

  std::filesystem::path target;
  {
    Lock lock(context_->modelLock());
    processContentType(contentTypeOf(response), *entry);
    target = context_->localFilePath(*entry);
  }
  if (target.empty()) {
    resourceDownloadFailed(entry, "no valid file name");
    return;
  }
  // The file is checked before it is moved into place, so a file that fails its check is never
  // where it would be served, not even for an instant.
  const TWFileDigests::Result checked = digests.finish();
  try {
    validateReceivedResource(*entry, location, checked);
  } catch (const InvalidResourceException& e) {
    cacheLogError(logger, "Failed to store downloaded resource " + url + ": " + e.what());
    resourceDownloadFailed(entry, e.what());
    return;
  }
  // A signed version's file must be the one signed for, not only one with the same MD5.
  std::optional<std::string> expected;
  {
    Lock lock(context_->modelLock());
    auto digest = expectedSha256_.find(url.substr(0, url.find('?')));
    if (digest != expectedSha256_.end()) expected = digest->second;
  }
  if (expected && sha256HexOfFile(location) != expected) {
    abortAtOnce(entry, "Refused resource " + url + ": its SHA-256 does not match the signed manifest");
    return;
  }
  std::string moveError;
  if (!moveFileAtomically(location, target, moveError)) {
    cacheLogError(logger, "Failed to store downloaded resource " + url + ": " + moveError);
    abortAtOnce(entry, "Cannot store resource " + url + ": " + moveError);
    return;
  }
  cacheLogDebug(logger, "Downloaded resource " + url);
  Lock lock(context_->modelLock());
  entry->localDigest = checked.localDigest;
  updateResource(entry, TWResourceStatus::Cached);
}

void TWCacheResources::resourceDownloadFailed(const TWCacheEntryPtr& entry,
                                              const std::optional<std::string>& message) {
  std::string text =
      "Failed to download resource " + entry->urlText() + " with error: " + message.value_or("(null)");
  cacheLogDebug(logger, text);
  Lock lock(context_->modelLock());
  if (downloadCancelled_ || status != TWFrameStatus::Downloading) {
    // The download already ended (aborted or cancelled): no more retries.
    if (entry->status == TWResourceStatus::Downloading) entry->status = TWResourceStatus::NotCached;
    return;
  }
  if (numberOfRetries() > maxNumberOfRetries) {
    abortDownload(text);
    updateResource(entry, TWResourceStatus::Failed);
    return;
  }
  cacheLogDebug(logger, "Retrying resource " + entry->urlText());
  incrementNumberOfRetries();
  downloadResourceAsync(entry);
}

void TWCacheResources::abortAtOnce(const TWCacheEntryPtr& entry, const std::string& text) {
  cacheLogError(logger, text);
  Lock lock(context_->modelLock());
  if (downloadCancelled_ || status != TWFrameStatus::Downloading) {
    if (entry->status == TWResourceStatus::Downloading) entry->status = TWResourceStatus::NotCached;
    return;
  }
  abortDownload(text);
  updateResource(entry, TWResourceStatus::Failed);
}

void TWCacheResources::setExpectedSha256(std::map<std::string, std::string> digests) {
  Lock lock(context_->modelLock());
  expectedSha256_ = std::move(digests);
}

void TWCacheResources::abortDownload(const std::string& message) {
  Lock lock(context_->modelLock());
  if (status == TWFrameStatus::Complete || status == TWFrameStatus::Failed) return;
  std::string text = "Aborting resources download. " + message;
  cacheLogWarning(logger, text);
  status = TWFrameStatus::Failed;
  cancelDownload();
  if (auto error = errorBlock_) error(text);
  reportFinish(false);
}

void TWCacheResources::cancelDownload() {
  std::vector<PendingDownload> pending;
  {
    std::lock_guard lock(pendingMutex_);
    pending.swap(pending_);
  }
  // The queue owns the jobs that have not started: hold them before it lets them go.
  std::vector<std::pair<std::shared_ptr<TWDownloadOperation>, TWCacheEntryPtr>> jobs;
  for (auto& item : pending) {
    if (auto operation = item.operation.lock()) jobs.emplace_back(std::move(operation), item.entry);
  }
  Lock lock(context_->modelLock());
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

bool TWCacheResources::copyPreBundleResource(const TWCacheEntryPtr& entry) {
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
      source = context_->localFilePath(*entry);
      entry->fileName = getFileNameForURL(url, false);
      entry->preBundled = false;
      destination = context_->localFilePath(*entry);
    }
    std::string error;
    TWFileDigests digests;
    if (source.empty() || destination.empty()) {
      error = "invalid file name";
    } else {
      std::error_code ec;
      std::filesystem::create_directories(destination.parent_path(), ec);
      copyFileAtomically(source, destination, error, [&](std::string_view bytes) { digests.add(bytes); });
    }
    if (!error.empty()) {
      cacheLogError(logger, "Could not copy resource " + url + " from prebundle with error: " + error);
      Lock lock(context_->modelLock());
      entry->fileName = savedFileName;
      entry->preBundled = savedPreBundled;
      // Recorded without counting: the caller decides how the resource is obtained instead.
      entry->addCacheVersion(versionToken.value_or(""));
      entry->status = TWResourceStatus::NotCached;
      return false;
    }
    cacheLogDebug(logger, "Copied prebundled resource " + url + " to " + destination.string());
    // A copy that fails its content hash keeps no digest: it is checked the slow way when served,
    // and repaired then, as before.
    const TWFileDigests::Result checked = digests.finish();
    const bool intact = isCorrupted(*entry, checked.contentHash, [&](const std::string& token) {
                          return resourceContent(destination, token);
                        }) == false;
    Lock lock(context_->modelLock());
    entry->localDigest = intact ? std::optional(checked.localDigest) : std::nullopt;
    updateResource(entry, TWResourceStatus::Cached);
    return true;
  } catch (const std::exception& e) {
    std::string text = "Could not copy resource " + url + " from prebundle with error: " + e.what();
    cacheLogError(logger, text);
    abortDownload(text);
    return true;  // the download ended
  }
}

void TWCacheResources::updateResource(const TWCacheEntryPtr& entry, TWResourceStatus newStatus) {
  Lock lock(context_->modelLock());
  entry->addCacheVersion(versionToken.value_or(""));
  entry->status = newStatus;
  TWResourceStatus reported = newStatus;
  if (newStatus == TWResourceStatus::Cached && !checkResourceExitsAtCache(*entry))
    reported = TWResourceStatus::Failed;
  updateProgress(reported);
}

void TWCacheResources::updateProgress(TWResourceStatus value) {
  Lock lock(context_->modelLock());
  if (value == TWResourceStatus::Downloading) return;
  if (value == TWResourceStatus::Cached || value == TWResourceStatus::Failed) ++processedResourcesCount;
  // Counted before the callback: a checkpoint it writes lets go of the model lock, and another
  // resource's progress may decide the finish meanwhile.
  allResourcesDownloaded = allResourcesDownloaded && value == TWResourceStatus::Cached;
  const int64_t processed = processedResourcesCount;
  // Called through a copy: a caching request may bind new callbacks while this one runs.
  if (auto progress = progressBlock_) progress(initialResourcesCount, processed, totalResourcesCount);
  if (processedResourcesCount == totalResourcesCount && !finishReported_) {
    status = allResourcesDownloaded ? TWFrameStatus::Complete : TWFrameStatus::Failed;
    reportFinish(allResourcesDownloaded);
  }
}

void TWCacheResources::reportFinish(bool success) {
  if (finishReported_) return;
  finishReported_ = true;
  if (auto finish = finishBlock_) finish(success);
}

bool TWCacheResources::checkResourceExitsAtCache(const TWCacheEntry& entry) const {
  std::filesystem::path path = context_->localFilePath(entry);
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

bool TWCacheResources::fileExistsAtPreBundled(const TWCacheEntry& entry) const {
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
  return form.json().value_or(Json::object());
}

void TWCacheResources::writeManifestForm(PropertyListBuilder& out) const {
  Lock lock(context_->modelLock());
  // In key order, which spares the writer a sort.
  out.beginDictionary();
  if (!application.empty()) {
    out.key("application");
    out.string(application);
  }
  if (frameToDelete) {
    out.key("frameToDelete");
    out.boolean(true);
  }
  if (!hostname.empty()) {
    out.key("hostname");
    out.string(hostname);
  }
  if (preBundle) {
    out.key("preBundle");
    out.boolean(true);
  }
  out.key("resources");
  out.beginArray();
  for (const auto& [key, entry] : cacheEntries) {
    if (!entry->resourceMapping) out.string(entry->urlText());
  }
  out.end();
  if (status != TWFrameStatus::New) {
    out.key("status");
    out.integer(static_cast<int64_t>(status));
  }
  for (const bool noCache : {false, true}) {
    out.key(noCache ? "urlMappingsNoCache" : "urlMappings");
    out.beginDictionary();
    for (const auto& [key, entry] : cacheEntries) {
      if (!entry->resourceMapping || entry->noCache != noCache) continue;
      out.key(key);
      out.string(entry->urlText());
    }
    out.end();
  }
  if (versionToken) {
    out.key("versionToken");
    out.string(*versionToken);
  }
  out.end();
}

void TWCacheResources::processContentType(const std::optional<std::string>& contentType,
                                          TWCacheEntry& entry) {
  if (!contentType) {
    cacheLogDebug(entry.logger, "Unable to process content type: (null)");
    return;
  }
  std::string value = lowercase(*contentType);
  std::vector<std::string> parts;
  std::stringstream stream(value);
  for (std::string part; std::getline(stream, part, ';');) parts.push_back(part);
  if (value.empty() || value.back() == ';') parts.push_back("");
  if (parts.empty()) return;
  entry.mimeType = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].find("charset=") == std::string::npos) continue;
    std::string charset = trimSpacesAndTabs(parts[i]);
    size_t first = charset.find('=');
    size_t second = charset.find('=', first + 1);
    entry.encoding =
        charset.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    break;
  }
}

void TWCacheResources::validateDownloadedResource(const TWCacheEntry& entry,
                                                  const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    throw InvalidResourceException("Unable to validate downloaded file");
  }
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) throw InvalidResourceException("File not found or is empty");
  if (isResourceFileCorrupted(entry, path)) throw InvalidResourceException("File is corrupt or invalid");
}

void TWCacheResources::validateReceivedResource(const TWCacheEntry& entry, const std::filesystem::path& path,
                                                const TWFileDigests::Result& digests) {
  if (digests.size == 0) throw InvalidResourceException("File not found or is empty");
  if (isCorrupted(entry, digests.contentHash,
                  [&](const std::string& token) { return resourceContent(path, token); })) {
    throw InvalidResourceException("File is corrupt or invalid");
  }
}

bool TWCacheResources::isResourceFileCorrupted(const TWCacheEntry& entry, const std::filesystem::path& path) {
  if (entry.urlText().find('?') == std::string::npos) return false;
  return isCorrupted(entry, TWFileChecksum::contentHashOfFile(path).value_or(""),
                     [&](const std::string& token) { return resourceContent(path, token); });
}

bool TWCacheResources::isResourceContentCorrupted(const TWCacheEntry& entry, std::string_view content) {
  if (entry.urlText().find('?') == std::string::npos) return false;
  return isCorrupted(entry, TWFileChecksum::contentHashOfData(content),
                     [&](const std::string& token) { return contentCarriesVersionToken(content, token); });
}

bool TWCacheResources::canFileBeVerifiedByVersionToken(const std::string& url) {
  return matchesVersionTokenResource(url, "/moduleservices/moduleinfo?") ||
         matchesVersionTokenResource(url, "/index.html?") ||
         matchesVersionTokenResource(url, "/manifest.json?");
}

bool TWCacheResources::resourceContent(const std::filesystem::path& path, const std::string& versionToken) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  std::optional<std::string> text = readWholeFile(path);
  if (!text) {
    cacheLogError(sharedCacheLogger(), "Unable to validate the content of the resource");
    return false;
  }
  return contentCarriesVersionToken(*text, versionToken);
}

bool TWCacheResources::contentCarriesVersionToken(std::string_view text, const std::string& versionToken) {
  // Case-insensitive search for either the start page's assignment of the token in double
  // quotes to the loader's indexVersionToken property, on one line, or the manifest's
  // "versionToken": "<token>" (with any JSON whitespace around the colon: the manifest may be
  // written indented).
  std::string haystack = lowercase(std::string(text));
  std::string quoted = "\"" + lowercase(versionToken) + "\"";
  const std::string key = "\"versiontoken\"";
  auto skipJsonWhitespace = [&haystack](size_t at) {
    while (at < haystack.size() &&
           (haystack[at] == ' ' || haystack[at] == '\t' || haystack[at] == '\n' || haystack[at] == '\r')) {
      ++at;
    }
    return at;
  };
  for (size_t at = haystack.find(key); at != std::string::npos; at = haystack.find(key, at + 1)) {
    size_t colon = skipJsonWhitespace(at + key.size());
    if (colon >= haystack.size() || haystack[colon] != ':') continue;
    if (haystack.compare(skipJsonWhitespace(colon + 1), quoted.size(), quoted) == 0) return true;
  }
  const std::string property = "twmanifestloader.indexversiontoken";
  for (size_t at = haystack.find(property); at != std::string::npos; at = haystack.find(property, at + 1)) {
    size_t from = at + property.size();
    size_t end = lineEnd(haystack, from);
    size_t equals = haystack.find('=', from);
    if (equals == std::string::npos || equals >= end) continue;
    size_t token = haystack.find(quoted, equals + 1);
    if (token != std::string::npos && token + quoted.size() <= end) return true;
  }
  return false;
}

void TWCacheResources::downloadResourceSync(const TWCacheEntryPtr& entry, const URLRequest& request,
                                            const std::shared_ptr<URLSession>& session,
                                            const std::shared_ptr<TWCacheContext>& context,
                                            std::function<void(bool)> completion) {
  {
    Lock lock(context->modelLock());
    entry->status = TWResourceStatus::Downloading;
  }
  std::filesystem::path directory;
  {
    Lock lock(context->modelLock());
    directory = context->localFilePath(*entry).parent_path();
  }
  auto digests = std::make_shared<TWFileDigests>();
  auto task = session->downloadTask(
      request, TWFileDigests::downloadOptions(digests, directory),
      [entry, context, completion, digests](const std::filesystem::path& location,
                                            std::optional<HTTPURLResponse> response,
                                            std::optional<URLError> error) {
        const std::string url = entry->urlText();
        auto finish = [&](TWResourceStatus status, bool success) {
          {
            Lock lock(context->modelLock());
            entry->status = status;
          }
          if (completion) completion(success);
        };
        if (error || !response || response->statusCode != 200) {
          cacheLogError(entry->logger,
                        "Failed to download resource " + url + ": " + statusReason(response, error));
          finish(TWResourceStatus::Failed, false);
          return;
        }
        std::filesystem::path target;
        {
          Lock lock(context->modelLock());
          processContentType(contentTypeOf(response), *entry);
          target = context->localFilePath(*entry);
        }
        std::string failure;
        const TWFileDigests::Result checked = digests->finish();
        if (target.empty()) {
          failure = "no valid file name";
        } else {
          try {
            validateReceivedResource(*entry, location, checked);
            moveFileAtomically(location, target, failure);
          } catch (const InvalidResourceException& e) {
            failure = e.what();
          }
        }
        if (!failure.empty()) {
          cacheLogError(entry->logger, "Failed to store downloaded resource " + url + ": " + failure);
          finish(TWResourceStatus::NotCached, false);
          return;
        }
        cacheLogDebug(entry->logger, "Downloaded resource " + url);
        {
          Lock lock(context->modelLock());
          entry->localDigest = checked.localDigest;
        }
        finish(TWResourceStatus::Cached, true);
      });
  task->resume();
}

}  // namespace tw
