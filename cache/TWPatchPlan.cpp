/*
 * Works out which files of a new version can be rebuilt from files the device already holds.
 * forVersion walks the application cache and collects the local files found at paths the manifest
 * offers patches for. The constructor keeps only the paths that have an offer, a size and a held
 * file, and drops offers outside the application's tree. take then matches held files against
 * offers by content hash, hashing lazily. byPath_ and given_ sit under mutex_; given_ remembers
 * every URL already asked for, so a URL can receive a patch at most once.
 */
#include "cache/TWPatchPlan.h"

#include <system_error>

#include "cache/TWApplicationCache.h"
#include "cache/TWBytePatch.h"
#include "cache/TWCacheVersionController.h"
#include "cache/TWFileChecksum.h"
#include "cache/TWResourceVerifier.h"

namespace tw {

TWPatchPlan::TWPatchPlan(const std::string& application, const TWVersionManifest::Patches& offers,
                         const std::map<std::string, uint64_t>& sizes,
                         std::map<std::string, std::vector<HeldFile>> held) {
  // The members are annotated as guarded, so the lock is taken even though no other thread can see
  // the object yet.
  MutexLock lock(mutex_);
  // For application "shop" the root is "/shop/": an offer at "/shop/a.js.patch" is kept, one at
  // "/other/a.js.patch" is skipped.
  const std::string root = "/" + application + "/";
  for (auto& [path, files] : held) {
    auto offered = offers.find(path);
    auto size = sizes.find(path);
    // A path with no offer, no size or no held file gets no entry, so take returns nothing for it.
    if (offered == offers.end() || size == sizes.end() || files.empty()) continue;
    Offered entry;
    entry.fileSize = size->second;
    entry.held = std::move(files);
    for (const TWPatchOffer& offer : offered->second) {
      // A patch comes from the application's own tree on its own server, like its files.
      if (!offer.path.starts_with(root) ||
          TWCacheVersionController::findInvalidResourceURL({offer.path}, {}, std::nullopt)) {
        continue;
      }
      entry.offers.push_back(offer);
    }
    // Paths whose offers all failed these checks are left out, so empty() counts only usable
    // offers.
    if (!entry.offers.empty()) byPath_.emplace(path, std::move(entry));
  }
}

std::shared_ptr<TWPatchPlan> TWPatchPlan::forVersion(const TWApplicationCache& applicationCache,
                                                     const TWVersionManifest& manifest) {
  std::map<std::string, std::vector<HeldFile>> held;
  // No offers means there is nothing to match, so the cache entries are not walked at all.
  if (manifest.urlPatches.empty()) {
    return std::make_shared<TWPatchPlan>(applicationCache.application(), manifest.urlPatches,
                                         manifest.urlSizes, std::move(held));
  }
  // The same local file can be reached from the running frame, the entries and the older frames;
  // seen keeps it to one HeldFile.
  std::set<std::filesystem::path> seen;
  auto consider = [&](const TWCacheEntryPtr& entry) {
    // Skips null entries, mapping entries and entries without a URL.
    if (!entry || entry->resourceMapping || !entry->url) return;
    // A file downloaded and checked, or one shipped in the bundle.
    if (!entry->preBundled && entry->status != TWResourceStatus::Cached) return;
    const std::string path = TWVersionManifest::pathOf(*entry->url);
    if (!manifest.urlPatches.count(path)) return;
    const std::filesystem::path file = applicationCache.context()->localFilePath(*entry);
    // An empty path means the entry has no local file.
    if (file.empty() || !seen.insert(file).second) return;
    HeldFile heldFile{file, std::nullopt};
    const size_t query = entry->url->find('?');
    // A query on a URL not versioned by token is taken as the content hash: "/shop/a.js?abc" gives
    // "abc". Otherwise the hash stays absent until take computes it.
    if (query != std::string::npos && !TWResourceVerifier::canFileBeVerifiedByVersionToken(*entry->url)) {
      heldFile.contentHash = entry->url->substr(query + 1);
    }
    held[path].push_back(std::move(heldFile));
  };
  // The running frame is walked first, so its files head each held list and take tries them first.
  if (auto running = applicationCache.getCurrentRunningFrame()) {
    for (const auto& [key, entry] : running->cacheEntries()) consider(entry);
  }
  for (const auto& [key, entry] : applicationCache.getCacheEntries()) consider(entry);
  for (const auto& frame : applicationCache.getCacheFrames()) {
    for (const auto& [key, entry] : frame->cacheEntries()) consider(entry);
  }
  return std::make_shared<TWPatchPlan>(applicationCache.application(), manifest.urlPatches, manifest.urlSizes,
                                       std::move(held));
}

bool TWPatchPlan::empty() const {
  MutexLock lock(mutex_);
  return byPath_.empty();
}

std::optional<TWPatchPlan::Patch> TWPatchPlan::take(const std::string& url) {
  MutexLock lock(mutex_);
  auto offered = byPath_.find(TWVersionManifest::pathOf(url));
  // The URL is recorded as soon as its path has an entry, so any later call for it returns
  // nothing, whether or not this call finds a patch.
  if (offered == byPath_.end() || !given_.insert(url).second) return std::nullopt;
  Offered& entry = offered->second;
  // A manifest size of zero, or one over TWBytePatch's limit, rules out a patch for the file.
  if (entry.fileSize == 0 || entry.fileSize > TWBytePatch::kMaxFileBytes) return std::nullopt;
  for (HeldFile& held : entry.held) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(held.file, ec);
    // Held files that cannot be measured, or that are too large, are passed over in favour of the
    // next one.
    if (ec || size > TWBytePatch::kMaxFileBytes) continue;
    // The hash is cached in the HeldFile, so each file is hashed at most once. A failed hash is
    // stored as an empty string.
    if (!held.contentHash) held.contentHash = TWFileChecksum::contentHashOfFile(held.file).value_or("");
    for (const TWPatchOffer& offer : entry.offers) {
      // The first held file, in list order, whose hash equals an offer's base wins; offers are
      // tried in manifest order.
      if (offer.base == *held.contentHash) return Patch{offer, held.file, entry.fileSize};
    }
  }
  return std::nullopt;
}

}  // namespace tw
