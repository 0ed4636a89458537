/*
 * Keeps the cache state of one application: a pool of entries keyed by URL, the list of frames
 * (one per version), and which frames are running, previous and pre-bundled. fromDictionary
 * rebuilds this state from the manifest dictionary, and writeManifestForm writes it back in the
 * same shape. swapCache promotes a finished frame and keeps the old one for
 * rollbackToPreviousVersion. Cleanup takes two calls in order: markForDeletion flags unused frames
 * and entries, then gatherResourcesToDelete drops them and returns the entries whose files may go.
 * Every public method takes the context's model lock, and some take it again through other methods
 * while already holding it (upgradeIfNeeded calls swapCache and clearPreviousVersion).
 */
#include "cache/TWApplicationCache.h"

#include <algorithm>
#include <stdexcept>

#include "cache/TWCacheLogging.h"
#include "platform/PropertyListBuilder.h"

namespace tw {
namespace {

using Lock = std::lock_guard<TWModelLock>;

// A missing key or a JSON null gives fallback, so {"applicationPath": null} reads as "". Any other
// non-string value throws, which refuses the whole manifest.
std::string stringOr(const Json& dictionary, const char* key, const std::string& fallback) {
  auto it = dictionary.find(key);
  if (it == dictionary.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw std::invalid_argument(std::string("key ") + key + " is not a string");
  return it->get<std::string>();
}

// Same rules as stringOr, but an absent or null value gives nullopt rather than a fallback, so
// callers can tell "not recorded" from an empty string.
std::optional<std::string> optionalString(const Json& dictionary, const char* key) {
  auto it = dictionary.find(key);
  if (it == dictionary.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw std::invalid_argument(std::string("key ") + key + " is not a string");
  return it->get<std::string>();
}

// Checks the value's type through a Json member predicate such as &Json::is_array. The returned
// pointer points into dictionary and is valid only while dictionary lives. Absent or null gives
// nullptr; a value of the wrong type throws.
const Json* optionalOf(const Json& dictionary, const char* key, bool (Json::*isType)() const noexcept,
                       const char* typeName) {
  auto it = dictionary.find(key);
  if (it == dictionary.end() || it->is_null()) return nullptr;
  if (!((*it).*isType)()) throw std::invalid_argument(std::string("key ") + key + " is not " + typeName);
  return &*it;
}

// An absent or null key gives an empty map. A single non-string target, e.g. {"/a": 3}, throws for
// the whole manifest rather than skipping that alias.
TWUrlMappings mappingsOf(const Json& dictionary, const char* key) {
  TWUrlMappings mappings;
  if (const Json* value = optionalOf(dictionary, key, &Json::is_object, "a dictionary")) {
    for (const auto& [alias, target] : value->items()) {
      if (!target.is_string())
        throw std::invalid_argument(std::string("a target of ") + key + " is not a string");
      mappings[alias] = target.get<std::string>();
    }
  }
  return mappings;
}

// A stored cache file name must stay inside the cache folder, or the manifest is refused.
// (Bundle names are checked where they are used.)
void checkStoredFileName(const TWCacheContext& context, const TWCacheEntry& entry) {
  // Pre-bundled entries and entries with no or an empty file name are not checked here. Every
  // other stored name must resolve inside the cache directory.
  if (entry.preBundled || !entry.fileName || entry.fileName->empty()) return;
  if (!TWCacheContext::containedPath(context.cacheDirectory(), *entry.fileName)) {
    throw std::invalid_argument("file name " + *entry.fileName + " of " + entry.urlText() +
                                " leads outside " + context.cacheDirectory().string());
  }
}

// An entry may enter the pool only if it has a key, is Cached, is not pre-bundled, belongs to at
// least one version and has a non-empty MIME type. Missing any one of these keeps swapCache from
// promoting the frame.
bool isReady(const std::string& key, const TWCacheEntry& entry) {
  return !key.empty() && entry.status == TWResourceStatus::Cached && !entry.preBundled &&
         !entry.cacheVersions->empty() && entry.mimeType && !entry.mimeType->empty();
}

}  // namespace

TWApplicationCache::TWApplicationCache(std::shared_ptr<TWCacheContext> context, std::string hostname,
                                       std::string application, TWDownloadSessionGetter downloadSessionGetter,
                                       std::string cacheApplicationKey)
    : context_(std::move(context)),
      hostname_(std::move(hostname)),
      application_(std::move(application)),
      cacheApplicationKey_(std::move(cacheApplicationKey)),
      logger_(sharedCacheLogger()),
      downloadSessionGetter_(std::move(downloadSessionGetter)) {}

// The new frame records the running frame's version token as it was at creation, or "n/a" when
// nothing runs or the running frame has no token.
TWCacheResourcesPtr TWApplicationCache::makeFrame(const std::optional<std::string>& version) const {
  auto frame =
      TWCacheResources::create(context_, hostname_, application_, version, false, downloadSessionGetter_);
  frame->setVersionTokenBeforeCreation(
      runningVersion_ && runningVersion_->versionToken() ? *runningVersion_->versionToken() : "n/a");
  return frame;
}

std::shared_ptr<TWApplicationCache> TWApplicationCache::fromDictionary(
    std::shared_ptr<TWCacheContext> context, const Json& dictionary, bool upgrade,
    TWDownloadSessionGetter getter) {
  // Construction happens before the lock because it needs only the top-level strings. All later
  // state is filled in under the model lock.
  if (!dictionary.is_object()) throw std::invalid_argument("application cache is not a dictionary");
  auto cache = std::make_shared<TWApplicationCache>(
      context, stringOr(dictionary, "applicationHostname", ""), stringOr(dictionary, "applicationPath", ""),
      std::move(getter), stringOr(dictionary, "cachedApplication", ""));
  Lock lock(context->modelLock());
  std::optional<std::string> cachedVersion = optionalString(dictionary, "cachedVersion");
  cache->storedPreBundleVersion_ = optionalString(dictionary, "preBundleVersion");

  TWCacheEntryMap collected;
  if (const Json* entries = optionalOf(dictionary, "cachedEntries", &Json::is_object, "a dictionary")) {
    for (const auto& [key, value] : entries->items()) {
      TWCacheEntryPtr entry = TWCacheEntry::fromDictionary(value);
      checkStoredFileName(*context, *entry);
      (upgrade ? collected : cache->cacheEntries_)[key] = entry;
    }
  }
  // Upgrade path: the stored entries never enter the pool. They are wrapped in one frame marked
  // Upgraded, which becomes the running frame at once, and upgradeIfNeeded later finishes copying
  // its pre-bundled files.
  if (upgrade) {
    TWCacheResourcesPtr frame = cache->upgradeCacheEntriesForVersion(cachedVersion, collected);
    frame->setStatus(TWFrameStatus::Upgraded);
    cache->runningVersion_ = frame;
    cache->cacheFrames_.push_back(frame);
  }
  if (const Json* frames = optionalOf(dictionary, "cachedFrames", &Json::is_array, "an array")) {
    for (const Json& frameDictionary : *frames) {
      if (!frameDictionary.is_object()) throw std::invalid_argument("a cached frame is not a dictionary");
      // makeFrame reads runningVersion_, so a frame listed after the one matching cachedVersion
      // records that frame's token as its token before creation.
      TWCacheResourcesPtr frame = cache->makeFrame(optionalString(frameDictionary, "versionToken"));
      std::vector<std::string> resources;
      if (const Json* list = optionalOf(frameDictionary, "resources", &Json::is_array, "an array")) {
        for (const Json& url : *list) {
          if (!url.is_string()) throw std::invalid_argument("a frame resource is not a string");
          resources.push_back(url.get<std::string>());
        }
      }
      TWUrlMappings urlMappings = mappingsOf(frameDictionary, "urlMappings");
      TWUrlMappings urlMappingsNoCache = mappingsOf(frameDictionary, "urlMappingsNoCache");
      // The frame takes its entries from the pool already loaded above, selected by the URL list
      // and the two alias maps.
      frame->populateCacheEntriesForResourcePool(&cache->cacheEntries_, nullptr, &resources, &urlMappings,
                                                 &urlMappingsNoCache);
      if (const Json* status =
              optionalOf(frameDictionary, "status", &Json::is_number_integer, "an integer")) {
        int64_t value = status->get<int64_t>();
        // Range-checked before the cast so that an out-of-range integer such as 7 never becomes an
        // undefined TWFrameStatus; it refuses the manifest instead.
        if (value < 0 || value > 4)
          throw std::invalid_argument("frame status " + std::to_string(value) + " is unknown");
        frame->setStatus(static_cast<TWFrameStatus>(value));
      }
      if (const Json* flag = optionalOf(frameDictionary, "frameToDelete", &Json::is_boolean, "a boolean")) {
        frame->setFrameToDelete(flag->get<bool>());
      }
      // The running frame is the one whose token equals cachedVersion; if several match, the last
      // wins. If none match and there was no upgrade, runningVersion_ stays null.
      if (frame->versionToken() && cachedVersion && *frame->versionToken() == *cachedVersion) {
        cache->runningVersion_ = frame;
      }
      cache->cacheFrames_.push_back(frame);
    }
  }
  if (const Json* state = optionalOf(dictionary, "updateState", &Json::is_object, "a dictionary")) {
    cache->updateState_ = TWUpdateState::fromDictionary(*state);
  }
  return cache;
}

// Falls back to an empty object when the builder yields no JSON value.
Json TWApplicationCache::createCacheManifest() const {
  PropertyListBuilder form;
  writeManifestForm(form);
  return form.json().value_or(Json::object());
}

void TWApplicationCache::writeManifestForm(PropertyListBuilder& out) const {
  Lock lock(context_->modelLock());
  // In key order, which spares the writer a sort.
  out.beginDictionary();
  out.key("applicationHostname");
  out.string(hostname_);
  out.key("applicationPath");
  out.string(application_);
  out.key("cachedApplication");
  out.string(cacheApplicationKey_);
  out.key("cachedEntries");
  out.beginDictionary();
  for (const auto& [key, entry] : cacheEntries_) {
    out.key(key);
    entry->writeManifestForm(out);
  }
  out.end();
  out.key("cachedFrames");
  out.beginArray();
  for (const auto& frame : cacheFrames_) {
    // Pre-bundle frames are left out because the bundle supplies them; only their token is kept,
    // as preBundleVersion.
    if (!frame->preBundle()) frame->writeManifestForm(out);
  }
  out.end();
  // Both optional keys are omitted when absent, so fromDictionary reads them back as nullopt.
  if (auto version = getCurrentCacheVersion()) {
    out.key("cachedVersion");
    out.string(*version);
  }
  if (auto shipped = getPreBundleVersion()) {
    out.key("preBundleVersion");
    out.string(*shipped);
  }
  if (!updateState_.empty()) {
    out.key("updateState");
    out.value(updateState_.jsonDictionary());
  }
  out.end();
}

// Each entry goes into the frame under its old key. The pre-bundled flag is kept, but the status
// becomes NotCached so that upgradeIfNeeded decides per file. A key equal to the entry's URL is a
// direct entry and loses noCache. Any other key, e.g. "/app/" for URL "/app/index.html", or an
// entry without a URL, counts as an alias mapping.
TWCacheResourcesPtr TWApplicationCache::upgradeCacheEntriesForVersion(
    const std::optional<std::string>& version, const TWCacheEntryMap& entries) {
  Lock lock(context_->modelLock());
  TWCacheResourcesPtr frame = makeFrame(version);
  for (const auto& [key, entry] : entries) {
    if (entry->preBundled) entry->status = TWResourceStatus::NotCached;
    if (entry->url && key == *entry->url) entry->noCache = false;
    entry->resourceMapping = !entry->url || key != *entry->url;
    frame->addResource(entry, key);
  }
  return frame;
}

void TWApplicationCache::upgradeIfNeeded() {
  Lock lock(context_->modelLock());
  TWCacheResourcesPtr running = runningVersion_;
  // Does nothing unless the running frame is still marked Upgraded, so calling it again after the
  // conversion has no effect.
  if (!running || running->status() != TWFrameStatus::Upgraded) return;
  cacheLogDebug(logger_, "Upgrading cache for application: https://" + hostname_ + "/" + application_);
  for (const auto& [key, entry] : running->cacheEntries()) {
    if (!entry->preBundled) continue;
    TWCacheEntryPtr bundled;
    if (prebundleVersion_) {
      // The bundled copy is looked up first by the frame's key, then by the entry's URL text. It
      // is only used if its URL matches the entry and the bundled file exists.
      bundled = prebundleVersion_->getResourceForUrl(key);
      if (!bundled) bundled = prebundleVersion_->getResourceForUrl(entry->urlText());
    }
    TWPreBundleCopy copy = TWPreBundleCopy::NotCopied;
    if (bundled && bundled->url == entry->url && running->fileExistsAtPreBundled(*entry)) {
      copy = running->copyPreBundleResource(entry);
    }
    // Starts as Failed, so only a Copied result makes the entry Cached.
    TWResourceStatus status = TWResourceStatus::Failed;
    switch (copy) {
      case TWPreBundleCopy::Copied:
        status = TWResourceStatus::Cached;
        break;
      case TWPreBundleCopy::NotCopied:
      case TWPreBundleCopy::DownloadAborted:
        // No file was copied: the entry is recorded as failed under its cache name, to be fetched.
        entry->fileName = running->getFileNameForURL(entry->urlText(), false);
        break;
    }
    running->updateResource(entry, status);
    entry->preBundled = false;
  }
  // The frame is already running. A successful swap would make it its own previous version, so
  // clearPreviousVersion drops that self-reference. Failed entries still keep swapCache from
  // returning true, but the Cached ones enter the pool either way.
  running->setStatus(TWFrameStatus::Complete);
  running->setPreBundle(false);
  swapCache(running);
  clearPreviousVersion();
}

void TWApplicationCache::addCacheFrame(const TWCacheResourcesPtr& frame) {
  if (!frame) {
    cacheLogDebug(logger_, "Unable to add an empty cache frame to cache frames array");
    return;
  }
  Lock lock(context_->modelLock());
  cacheFrames_.push_back(frame);
}

// Like addCacheFrame, but also registers the frame as the pre-bundle frame. A second call replaces
// that pointer, while both frames stay in the list.
void TWApplicationCache::addPreBundleFrame(const TWCacheResourcesPtr& frame) {
  if (!frame) {
    cacheLogDebug(logger_, "Unable to add an empty cache frame to cache frames array");
    return;
  }
  Lock lock(context_->modelLock());
  cacheFrames_.push_back(frame);
  prebundleVersion_ = frame;
}

// Pre-bundle frames count here, and the first match in list order wins. Frames without a token
// never match.
TWCacheResourcesPtr TWApplicationCache::getCacheFrameForVersion(const std::string& version) const {
  Lock lock(context_->modelLock());
  for (const auto& frame : cacheFrames_) {
    if (frame->versionToken() && *frame->versionToken() == version) return frame;
  }
  return nullptr;
}

TWCacheResourcesPtr TWApplicationCache::getDownloadedFrameForVersion(const std::string& version) const {
  Lock lock(context_->modelLock());
  for (const auto& frame : cacheFrames_) {
    // Comparing the optional token with the string is false when the token is absent, so frames
    // without a token are skipped.
    if (!frame->preBundle() && frame->versionToken() == version) return frame;
  }
  return nullptr;
}

std::optional<std::string> TWApplicationCache::getCurrentCacheVersion() const {
  Lock lock(context_->modelLock());
  return runningVersion_ ? runningVersion_->versionToken() : std::nullopt;
}

TWCacheResourcesPtr TWApplicationCache::getCurrentRunningFrame() const {
  Lock lock(context_->modelLock());
  return runningVersion_;
}

TWCacheResourcesPtr TWApplicationCache::getPreviousFrame() const {
  Lock lock(context_->modelLock());
  return previousVersion_;
}

TWCacheResourcesPtr TWApplicationCache::getPreBundleFrame() const {
  Lock lock(context_->modelLock());
  return prebundleVersion_;
}

std::optional<std::string> TWApplicationCache::getPreBundleVersion() const {
  Lock lock(context_->modelLock());
  // While no pre-bundle frame is registered, returns the token read from the manifest, which may
  // be nullopt.
  return prebundleVersion_ ? prebundleVersion_->versionToken() : storedPreBundleVersion_;
}

TWCacheEntryMap TWApplicationCache::getCacheEntries() const {
  Lock lock(context_->modelLock());
  return cacheEntries_;
}

std::vector<TWCacheResourcesPtr> TWApplicationCache::getCacheFrames() const {
  Lock lock(context_->modelLock());
  return cacheFrames_;
}

// Lookup order: running frame, then pool, then pre-bundle frame. A key absent from all three gives
// nullptr.
TWCacheEntryPtr TWApplicationCache::getCacheEntryForURL(const std::string& key) const {
  Lock lock(context_->modelLock());
  if (runningVersion_) {
    if (auto entry = runningVersion_->getResourceForUrl(key)) return entry;
  }
  auto it = cacheEntries_.find(key);
  if (it != cacheEntries_.end()) return it->second;
  return prebundleVersion_ ? prebundleVersion_->getResourceForUrl(key) : nullptr;
}

TWCacheEntryPtr TWApplicationCache::getRunningVersionEntryForURL(const std::string& key) const {
  Lock lock(context_->modelLock());
  if (runningVersion_) return runningVersion_->getResourceForUrl(key);
  return prebundleVersion_ ? prebundleVersion_->getResourceForUrl(key) : nullptr;
}

// Changes only the running frame's entry object; the pool holds the same object only if an earlier
// swap put it there.
void TWApplicationCache::healingCacheEntry(const std::string& key) {
  Lock lock(context_->modelLock());
  if (!runningVersion_) return;
  if (auto entry = runningVersion_->getResourceForUrl(key)) entry->status = TWResourceStatus::Cached;
}

bool TWApplicationCache::swapCache(const TWCacheResourcesPtr& frame) {
  if (!frame) return false;
  Lock lock(context_->modelLock());
  // Returns true although nothing changed, so a true result alone does not mean the frame now
  // runs.
  if (frame->preBundle()) {
    cacheLogDebug(logger_, "Unable to execute swap cache with a prebundle frame");
    return true;
  }
  bool allReady = true;
  // Alias mappings are skipped. For example, with three direct entries of which one is Failed, two
  // enter the pool, the method returns false and the running frame is unchanged.
  for (const auto& [key, entry] : frame->cacheEntries()) {
    if (entry->resourceMapping) continue;
    if (isReady(key, *entry)) {
      cacheEntries_[key] = entry;
    } else {
      allReady = false;
    }
  }
  if (!allReady) return false;
  if (frame->status() != TWFrameStatus::Complete && frame->status() != TWFrameStatus::Upgraded) return false;
  // The replaced running frame becomes the previous one, ready for rollbackToPreviousVersion.
  previousVersion_ = runningVersion_;
  runningVersion_ = frame;
  return true;
}

void TWApplicationCache::markForDeletion(const std::vector<TWCacheResourcesPtr>& kept) {
  Lock lock(context_->modelLock());
  for (const auto& frame : cacheFrames_) {
    // The previous frame is not spared here; it must be passed in kept for a rollback to stay
    // possible.
    if (!frame || frame == runningVersion_ || frame->preBundle()) continue;
    if (std::find(kept.begin(), kept.end(), frame) != kept.end()) continue;
    // A frame without a token uses "" as its version name in removeCacheVersion and in the log.
    const std::string version = frame->versionToken().value_or("");
    cacheLogDebug(logger_, "Defining files from cache frame with version " + version + " to be deleted");
    frame->setFrameToDelete(true);
    for (const auto& [key, entry] : frame->cacheEntries()) {
      if (entry->resourceMapping) continue;
      cacheLogDebug(logger_, "Removing frame version from resource with key: " + entry->urlText());
      entry->removeCacheVersion(version);
      cacheLogDebug(logger_, "Resource with key " + entry->urlText() + " is used by another " +
                                 std::to_string(entry->cacheVersions->size()) + " frame versions");
      if (entry->cacheVersions->empty()) {
        entry->resourceToDelete = true;
        // The pool may hold another entry object for the same url, filed by a later version that
        // still uses it: only an entry no version uses is marked.
        auto pooled = cacheEntries_.find(key);
        if (pooled != cacheEntries_.end() && pooled->second->cacheVersions->empty()) {
          pooled->second->resourceToDelete = true;
        }
        cacheLogDebug(logger_, "Defining resource from cache: " + entry->urlText() + " to be deleted");
      }
    }
  }
}

// Must follow markForDeletion, which sets frameToDelete and resourceToDelete. A marked frame that
// has since become running is skipped.
std::vector<TWCacheEntryPtr> TWApplicationCache::gatherResourcesToDelete() {
  Lock lock(context_->modelLock());
  std::vector<TWCacheEntryPtr> toDelete;
  std::vector<TWCacheResourcesPtr> removed;
  for (const auto& frame : cacheFrames_) {
    if (!frame || frame == runningVersion_ || frame->preBundle() || !frame->frameToDelete()) continue;
    cacheLogDebug(logger_,
                  "Removing files from cache frame with version " + frame->versionToken().value_or(""));
    for (const auto& [key, entry] : frame->cacheEntries()) {
      if (!entry->resourceToDelete) continue;
      // Leave a pool entry that is another object for the same url (a kept version's).
      auto pooled = cacheEntries_.find(key);
      if (pooled != cacheEntries_.end() && pooled->second == entry) cacheEntries_.erase(pooled);
      // An entry shared by several marked frames is returned only once.
      if (std::find(toDelete.begin(), toDelete.end(), entry) == toDelete.end()) toDelete.push_back(entry);
      cacheLogDebug(logger_, "Removing resource from cache: " + entry->urlText());
    }
    removed.push_back(frame);
  }
  // Frames are erased after the loop because erasing from cacheFrames_ while iterating over it
  // would invalidate the iterators.
  for (const auto& frame : removed) {
    std::erase(cacheFrames_, frame);
    // A removed frame can no longer be rolled back to.
    if (previousVersion_ == frame) previousVersion_.reset();
    cacheLogDebug(logger_, "Removed cache frame with version " + frame->versionToken().value_or(""));
  }
  return toDelete;
}

void TWApplicationCache::rollbackToPreviousVersion() {
  Lock lock(context_->modelLock());
  // Without a previous frame this is a no-op. Afterwards there is no previous frame, so a second
  // call does nothing, and the frame that was replaced is not remembered.
  if (!previousVersion_) return;
  runningVersion_ = previousVersion_;
  previousVersion_.reset();
}

void TWApplicationCache::clearPreviousVersion() {
  Lock lock(context_->modelLock());
  previousVersion_.reset();
}

// Clears the previous frame, so no rollback is possible after a restore.
void TWApplicationCache::restoreRunningVersion(const TWCacheResourcesPtr& frame) {
  Lock lock(context_->modelLock());
  runningVersion_ = frame;
  previousVersion_.reset();
}

}  // namespace tw
