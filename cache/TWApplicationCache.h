#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/TWCacheContext.h"
#include "cache/TWCacheEntry.h"
#include "cache/TWCacheResources.h"
#include "cache/TWUpdateState.h"
#include "platform/Json.h"

namespace tw {

class TWLoggerProtocol;

// Everything cached for one application (hostname and application path): the pool of entries
// shared by its frames, the list of frames, and the running, previous and pre-bundle frames.
// No file or network work of its own beyond what its frames do.
//
// Threads: every operation takes the context's model lock, so swaps, checkpoints and entry
// updates from download completions never interleave.
class TWApplicationCache {
 public:
  // initForHostname.
  TWApplicationCache(std::shared_ptr<TWCacheContext> context, std::string hostname, std::string application,
                     TWDownloadSessionGetter downloadSessionGetter, std::string cacheApplicationKey);

  // initWithDictionary: reads the manifest form. Throws std::invalid_argument when a value has the
  // wrong type or a stored file name leads outside its folder (the manifest is refused whole).
  static std::shared_ptr<TWApplicationCache> fromDictionary(std::shared_ptr<TWCacheContext> context,
                                                            const Json& dictionary, bool upgrade,
                                                            TWDownloadSessionGetter downloadSessionGetter);
  Json createCacheManifest() const;
  // The same dictionary recorded into out, as the manifest is written (under the model lock).
  void writeManifestForm(PropertyListBuilder& out) const;

  // Older manifest format: a frame for version holding entries, keyed as they were stored.
  TWCacheResourcesPtr upgradeCacheEntriesForVersion(const std::optional<std::string>& version,
                                                    const TWCacheEntryMap& entries);
  // Finishes the conversion when the running frame has status Upgraded: pre-bundled entries are
  // copied into the cache (or left to be fetched again), then the frame is swapped in.
  void upgradeIfNeeded();

  void addCacheFrame(const TWCacheResourcesPtr& frame);
  void addPreBundleFrame(const TWCacheResourcesPtr& frame);
  TWCacheResourcesPtr getCacheFrameForVersion(const std::string& version) const;
  // The first downloaded (not pre-bundle) frame of version, or null.
  TWCacheResourcesPtr getDownloadedFrameForVersion(const std::string& version) const;
  std::optional<std::string> getCurrentCacheVersion() const;
  TWCacheResourcesPtr getCurrentRunningFrame() const;
  TWCacheResourcesPtr getPreviousFrame() const;
  TWCacheResourcesPtr getPreBundleFrame() const;
  // The token of the copy shipped in the bundle: the registered pre-bundle frame's, else the one the
  // manifest last recorded (tools that read the cache without the bundle).
  std::optional<std::string> getPreBundleVersion() const;
  // A copy of the pool (the entry objects themselves are shared).
  TWCacheEntryMap getCacheEntries() const;
  std::vector<TWCacheResourcesPtr> getCacheFrames() const;
  // The running frame's entry under key, else the pool's, else the pre-bundle frame's.
  TWCacheEntryPtr getCacheEntryForURL(const std::string& key) const;
  // The running version's entry under key alone: the running frame's, or while no downloaded
  // version runs, the pre-bundle frame's. Earlier versions' files in the pool do not count.
  TWCacheEntryPtr getRunningVersionEntryForURL(const std::string& key) const;
  // The running frame's entry under key, if any, takes status Cached.
  void healingCacheEntry(const std::string& key);

  // Enters every ready entry of frame in the pool (also when the swap is refused), then makes the
  // frame the running one when it is complete (or upgraded). Pre-bundle frames are never swapped.
  bool swapCache(const TWCacheResourcesPtr& frame);
  // Marks every frame but the running and pre-bundle ones, and those in kept, for deletion.
  void markForDeletion(const std::vector<TWCacheResourcesPtr>& kept = {});
  // Drops the marked frames and gives the entries whose files are no longer needed.
  std::vector<TWCacheEntryPtr> gatherResourcesToDelete();
  void rollbackToPreviousVersion();
  void clearPreviousVersion();
  // Makes frame the running one again (null: the copy shipped in the bundle serves).
  void restoreRunningVersion(const TWCacheResourcesPtr& frame);

  // What is remembered about this application's updates (under the model lock).
  TWUpdateState& updateState() { return updateState_; }
  const TWUpdateState& updateState() const { return updateState_; }

  const std::string& hostname() const { return hostname_; }
  const std::string& application() const { return application_; }
  const std::string& cacheApplicationKey() const { return cacheApplicationKey_; }
  const TWDownloadSessionGetter& downloadSessionGetter() const { return downloadSessionGetter_; }
  const std::shared_ptr<TWCacheContext>& context() const { return context_; }

 private:
  TWCacheResourcesPtr makeFrame(const std::optional<std::string>& version) const;

  std::shared_ptr<TWCacheContext> context_;
  std::string hostname_;
  std::string application_;
  std::string cacheApplicationKey_;
  TWCacheResourcesPtr runningVersion_;
  TWCacheResourcesPtr previousVersion_;
  TWCacheResourcesPtr prebundleVersion_;
  std::optional<std::string> storedPreBundleVersion_;
  TWCacheEntryMap cacheEntries_;
  std::vector<TWCacheResourcesPtr> cacheFrames_;
  TWUpdateState updateState_;
  TWLoggerProtocol* logger_;
  TWDownloadSessionGetter downloadSessionGetter_;
};

using TWApplicationCachePtr = std::shared_ptr<TWApplicationCache>;

}  // namespace tw
