/*
 * Carries out launch health on the engine's current application cache: it finds the version on
 * trial, ends that trial after a healthy start, and rolls back to a fallback, to a kept version or
 * to the shipped copy. Every public method takes the model lock first, and the helpers here assume
 * the lock is already held. Both rollbacks share leaveRunningVersion, which swaps the running
 * version and records the version left as bad and rolled back. It then marks old frames for
 * deletion, sparing any download under way, and writes the manifest.
 */
#include "cache/TWVersionHealth.h"

#include "cache/TWApplicationCache.h"
#include "cache/TWCacheExceptions.h"
#include "cache/TWCacheLogging.h"
#include "cache/TWCacheLookupKey.h"
#include "cache/TWNativeCache.h"

namespace tw {
namespace {

using Lock = std::lock_guard<TWModelLock>;

// The application cache whose running version is on trial as version (any version when empty).
TWApplicationCachePtr cacheOnTrial(const TWNativeCache& engine, const std::string& version = {}) {
  auto cache = engine.currentApplicationCache();
  if (!cache) return nullptr;
  const auto& trial = cache->updateState().trialVersion;
  // A cache is returned only when its recorded trial version is the version it currently runs; a
  // trial version left behind after the running version changed counts as no trial.
  if (!trial || trial != cache->getCurrentCacheVersion()) return nullptr;
  if (!version.empty() && *trial != version) return nullptr;
  return cache;
}

// Only a failure to write the file is caught and logged; the in-memory state changed before the
// call stays as it is.
void writeManifest(TWNativeCache& engine, const std::string& during) {
  try {
    engine.writeCacheManifest();
  } catch (const FileNotWriteException& e) {
    cacheLogError(engine.logger(), "Failed to serialize cache while " + during + ": " + e.what());
  }
}

}  // namespace

TWVersionHealth::TWVersionHealth(TWNativeCache& engine) : engine_(engine) {}

std::optional<std::string> TWVersionHealth::versionOnTrial() const {
  Lock lock(engine_.context()->modelLock());
  auto cache = cacheOnTrial(engine_);
  return cache ? cache->updateState().trialVersion : std::nullopt;
}

bool TWVersionHealth::runningVersionHolds(const std::string& url) const {
  Lock lock(engine_.context()->modelLock());
  auto cache = engine_.currentApplicationCache();
  auto running = cache ? cache->getCurrentRunningFrame() : nullptr;
  if (!running) return false;
  // A lookup with TrailingSlash::Ignore comes first; a second lookup with Keep is tried only for a
  // url ending in '/', such as "/App/".
  if (running->getResourceForUrl(TWCacheLookupKey::forURL(url, TWCacheLookupKey::TrailingSlash::Ignore))) {
    return true;
  }
  return url.ends_with('/') &&
         running->getResourceForUrl(TWCacheLookupKey::forURL(url, TWCacheLookupKey::TrailingSlash::Keep));
}

void TWVersionHealth::confirmHealthyStart(const std::string& version) {
  Lock lock(engine_.context()->modelLock());
  auto cache = cacheOnTrial(engine_, version);
  // Nothing changes unless version is the running version on trial, so a late or repeated
  // confirmation does nothing.
  if (!cache) return;
  cache->updateState().endTrial();
  cache->updateState().recordOutcome(version, TWUpdateState::kResultStarted);
  // The download under way, if any, is a version still to come: it stays.
  std::vector<TWCacheResourcesPtr> kept;
  if (auto ongoing = engine_.ongoingCacheResources()) kept.push_back(ongoing);
  cache->markForDeletion(kept);
  cacheLogInfo(engine_.logger(), "Version " + version + " started healthy");
  writeManifest(engine_, "confirming a healthy start");
}

std::optional<TWRollback> TWVersionHealth::rollBackUnhealthyStart(const std::string& version,
                                                                  const std::string& reason) {
  Lock lock(engine_.context()->modelLock());
  auto cache = cacheOnTrial(engine_, version);
  if (!cache) return std::nullopt;
  // With no fallback recorded, the target is null, and leaveRunningVersion then turns to the
  // shipped copy.
  const auto& fallback = cache->updateState().fallbackVersion;
  return leaveRunningVersion(*cache, fallback ? cache->getDownloadedFrameForVersion(*fallback) : nullptr,
                             reason);
}

std::optional<TWRollback> TWVersionHealth::rollBackRunningVersion(const std::string& reason) {
  Lock lock(engine_.context()->modelLock());
  auto cache = engine_.currentApplicationCache();
  auto running = cache ? cache->getCurrentRunningFrame() : nullptr;
  if (!running || !running->versionToken()) return std::nullopt;
  const TWUpdateState& state = cache->updateState();
  TWCacheResourcesPtr target;
  // A running version on trial goes back to its fallback, as an unhealthy start would.
  if (state.trialVersion == running->versionToken() && state.fallbackVersion) {
    target = cache->getDownloadedFrameForVersion(*state.fallbackVersion);
  } else {
    // The newest version kept whole: complete, not marked for deletion, not known bad.
    for (const auto& frame : cache->getCacheFrames()) {
      if (frame == running || frame->preBundle() || frame->frameToDelete() || !frame->versionToken())
        continue;
      if (frame->status() != TWFrameStatus::Complete && frame->status() != TWFrameStatus::Upgraded) continue;
      if (state.isBad(*frame->versionToken()) || *frame->versionToken() == *running->versionToken()) continue;
      target = frame;
    }
  }
  return leaveRunningVersion(*cache, target, reason);
}

TWRollback TWVersionHealth::leaveRunningVersion(TWApplicationCache& cache, const TWCacheResourcesPtr& target,
                                                const std::string& reason) {
  TWRollback rollback;
  rollback.fromVersion = cache.getCurrentCacheVersion().value_or("");
  if (target) {
    rollback.toVersion = target->versionToken().value_or("");
    // The target's deletion mark is cleared, since it is about to run again.
    target->setFrameToDelete(false);
  } else {
    // The shipped copy is the last resort: with no running frame, the bundle serves again.
    rollback.toVersion = cache.getPreBundleVersion().value_or("");
    rollback.toShippedCopy = true;
  }
  cache.restoreRunningVersion(target);
  TWUpdateState& state = cache.updateState();
  state.endTrial();
  // The bad-version entry and the outcome both name the version left, so refusalFor turns that
  // version away later.
  state.addBadVersion(rollback.fromVersion, reason);
  state.recordOutcome(rollback.fromVersion, TWUpdateState::kResultRolledBack, reason);
  std::vector<TWCacheResourcesPtr> kept;
  if (auto ongoing = engine_.ongoingCacheResources()) kept.push_back(ongoing);
  cache.markForDeletion(kept);
  writeManifest(engine_, "rolling back");
  return rollback;
}

std::optional<std::string> TWVersionHealth::refusalFor(const std::string& applicationKey,
                                                       const std::string& version) const {
  Lock lock(engine_.context()->modelLock());
  auto cache = engine_.applicationEntries().objectForKey(applicationKey);
  if (!cache) return std::nullopt;
  // Only that application's bad versions are searched; an unknown application key or a version
  // never rolled back gives no refusal.
  auto bad = cache->updateState().badVersions.find(version);
  if (bad == cache->updateState().badVersions.end()) return std::nullopt;
  return "version " + version + " was rolled back after an unhealthy start (" + bad->second.reason +
         ") and is not taken again";
}

}  // namespace tw
