#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cache/TWVersionManifest.h"
#include "platform/Mutex.h"

namespace tw {

class TWApplicationCache;

// Which changed files of a version can be rebuilt from a file the device already holds, rather
// than downloaded whole: the patches the version's manifest offers ("urlPatches"), matched by path
// and content hash against the files of the application's earlier versions (downloaded, or shipped
// in the bundle). A file gets one patch at most, once: after a patch that failed, it is fetched
// whole. Any thread.
class TWPatchPlan {
 public:
  // A file held at the path of a file the version changes.
  struct HeldFile {
    std::filesystem::path file;
    // Its content hash when its URL names it; absent for files versioned by their token (start
    // pages), which are hashed when a patch for them is looked for.
    std::optional<std::string> contentHash;
  };

  // What to fetch for one file instead of its whole content.
  struct Patch {
    TWPatchOffer offer;
    std::filesystem::path baseFile;
    uint64_t fileSize = 0;  // what the patch rebuilds: the manifest's size of the file
  };

  // offers, sizes: the version's manifest. held: the files the device holds, by path. Offers of a
  // path without a size, or at a path that is not inside the application's tree, are left out.
  TWPatchPlan(const std::string& application, const TWVersionManifest::Patches& offers,
              const std::map<std::string, uint64_t>& sizes,
              std::map<std::string, std::vector<HeldFile>> held);

  // The plan for a version of applicationCache's application: the files its running, earlier and
  // shipped versions hold at the paths offers name. Under the model lock.
  static std::shared_ptr<TWPatchPlan> forVersion(const TWApplicationCache& applicationCache,
                                                 const TWVersionManifest& manifest);

  bool empty() const;
  // The patch to fetch for url (a versioned path) in place of the whole file; absent when there is
  // none, no held file matches one, or one was given for url already.
  std::optional<Patch> take(const std::string& url);

 private:
  struct Offered {
    std::vector<TWPatchOffer> offers;
    uint64_t fileSize = 0;
    std::vector<HeldFile> held;
  };

  mutable Mutex mutex_;
  std::map<std::string, Offered> byPath_ TW_GUARDED_BY(mutex_);
  std::set<std::string> given_ TW_GUARDED_BY(mutex_);
};

}  // namespace tw
