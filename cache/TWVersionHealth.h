#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cache/TWRollback.h"

namespace tw {

class TWApplicationCache;
class TWCacheResources;
class TWNativeCache;

// The engine's side of launch health. A version swapped in is on trial (see TWUpdateState) until
// its first start proves it healthy; an unhealthy start goes back to the version before it (or to
// the copy shipped in the bundle, the last resort, which is never deleted), and the version is
// refused from then on. What counts as a start and as healthy is the cache plug-in's business.
//
// Any thread; every step holds the engine's model lock.
class TWVersionHealth {
 public:
  explicit TWVersionHealth(TWNativeCache& engine);

  // The running version of the current application while it is on trial, or absent.
  std::optional<std::string> versionOnTrial() const;

  // Whether the running version itself lists url (an address of the app's pages): not the pool or
  // the shipped copy, whose files would hide a start page the new version lacks.
  bool runningVersionHolds(const std::string& url) const;

  // version started healthy: its trial ends, and the versions before it are marked for deletion
  // (their files go at the next start). Nothing happens when version is not on trial.
  void confirmHealthyStart(const std::string& version);

  // version, on trial, started unhealthy: the version before it runs again, version is remembered
  // as bad with reason, marked for deletion, and the manifest is written. Absent (nothing changed)
  // when version is not the running version on trial.
  std::optional<TWRollback> rollBackUnhealthyStart(const std::string& version, const std::string& reason);

  // Leaves the running version of the current application by hand (a support tool): for the version
  // a trial would go back to, else the newest version kept whole, else the shipped copy. The version
  // left is remembered as bad with reason. Absent when no downloaded version runs.
  std::optional<TWRollback> rollBackRunningVersion(const std::string& reason);

  // Why caching version of the application is refused (it was rolled back), or absent.
  std::optional<std::string> refusalFor(const std::string& applicationKey, const std::string& version) const;

 private:
  TWRollback leaveRunningVersion(TWApplicationCache& cache, const std::shared_ptr<TWCacheResources>& target,
                                 const std::string& reason);

  TWNativeCache& engine_;
};

}  // namespace tw
