/*
 * Reports on and changes one app's offline cache from outside the app. The constructor points
 * FileLocations at the app id, and every command then opens the cache's manifest through
 * TWNativeCache. status and verify open it read-only and walk applications, then versions
 * (frames), then file entries, while holding the engine's model lock. rollback and clear first
 * take the cache's lock file with no wait, and only then open the cache for writing and hand the
 * change to TWVersionHealth or the engine. The lock is held until the command returns.
 */
#include "apps/cache/CacheTool.h"

#include <ostream>

#include "cache/TWApplicationCache.h"
#include "cache/TWFreeSpaceCheck.h"
#include "cache/TWNativeCache.h"
#include "cache/TWResourceVerifier.h"
#include "cache/TWVersionHealth.h"
#include "platform/FileLocations.h"
#include "platform/FileLock.h"

namespace tw {
namespace {

// Every byte count in the report goes through TWFreeSpaceCheck::megabytes, so all sizes share one
// format.
std::string size(uint64_t bytes) { return TWFreeSpaceCheck::megabytes(bytes, true); }

// Maps each frame status to its wording in the report; "unknown" is reached only for a value
// outside the five listed enumerators.
std::string statusName(TWFrameStatus status) {
  switch (status) {
    case TWFrameStatus::New:
      return "not started";
    case TWFrameStatus::Downloading:
      return "downloading (or cut short)";
    case TWFrameStatus::Complete:
      return "complete";
    case TWFrameStatus::Failed:
      return "failed";
    case TWFrameStatus::Upgraded:
      return "upgraded";
  }
  return "unknown";
}

// The stored files of a version (not its aliases), and their bytes on disk. A download cut short
// also holds files it stored after the manifest was last written: they are on disk, not yet
// recorded, and checked when the download resumes.
struct FrameFiles {
  // Entries that are not resource mappings, pre-bundled ones included.
  size_t listed = 0;
  // Held files whose entry is recorded as Cached; never more than held.
  size_t stored = 0;
  size_t held = 0;  // stored, and on disk unrecorded
  // Sizes of every held file, recorded or not.
  uint64_t bytes = 0;
};

// Example: 10 entries, 2 of them mappings, 1 pre-bundled, 5 found on disk and 4 of those recorded
// Cached gives listed 8, held 5, stored 4 and bytes as the sum of the 5 sizes.
FrameFiles filesOf(const TWNativeCache& engine, const TWCacheResources& frame) {
  FrameFiles files;
  for (const auto& [key, entry] : frame.cacheEntries()) {
    if (entry->resourceMapping) continue;
    ++files.listed;
    // Pre-bundled files count as listed but are never looked up on disk, so they add no held,
    // stored or bytes.
    if (entry->preBundled) continue;
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(engine.getLocalFilePath(*entry), ec);
    // A file that is absent, or whose size cannot be read, counts as neither held nor stored.
    if (ec) continue;
    ++files.held;
    files.bytes += bytes;
    if (entry->status == TWResourceStatus::Cached) ++files.stored;
  }
  return files;
}

// New and Downloading are both still in progress: a download cut short stays Downloading.
bool inProgress(const TWCacheResources& frame) {
  return frame.status() == TWFrameStatus::New || frame.status() == TWFrameStatus::Downloading;
}

// The first test that matches wins. The running frame is labelled running even when its token is
// bad or marked for deletion, and a bad version is never shown as the fallback.
std::string roleOf(const TWApplicationCache& cache, const TWCacheResourcesPtr& frame) {
  const TWUpdateState& state = cache.updateState();
  if (frame == cache.getCurrentRunningFrame()) {
    return state.trialVersion == frame->versionToken() ? "running, on trial" : "running";
  }
  if (frame->frameToDelete()) return "to be deleted at the next start";
  if (frame->versionToken() && state.isBad(*frame->versionToken())) return "bad";
  // The fallback is named only while some version is on trial; the optional values are compared as
  // wholes.
  if (state.trialVersion && state.fallbackVersion == frame->versionToken()) return "kept to go back to";
  if (inProgress(*frame)) return "in progress";
  return "kept";
}

// Every regular file below folder and their bytes.
std::pair<size_t, uint64_t> folderUse(const std::filesystem::path& folder) {
  size_t files = 0;
  uint64_t bytes = 0;
  std::error_code ec;
  // A missing folder, or a path that is not a folder, reports zero files and zero bytes.
  if (!std::filesystem::is_directory(folder, ec)) return {0, 0};
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder, ec)) {
    // Only regular files count, so folders add nothing to either total.
    if (!item.is_regular_file(ec)) continue;
    ++files;
    bytes += item.file_size(ec);
  }
  return {files, bytes};
}

// Gives "VERSION RESULT at TIME", with ": REASON" appended only when a reason was recorded.
std::string outcomeText(const TWUpdateOutcome& outcome) {
  std::string text = outcome.version + " " + outcome.result + " at " + outcome.time;
  if (!outcome.reason.empty()) text += ": " + outcome.reason;
  return text;
}

}  // namespace

// configure must run first: applicationSupportDirectory, and the settings built later in open,
// then resolve to this app's folders.
CacheTool::CacheTool(std::string appId) : appId_(std::move(appId)) {
  FileLocations::configure(appId_, {});
  dataDirectory_ = FileLocations::applicationSupportDirectory();
}

CacheTool::~CacheTool() = default;

std::unique_ptr<TWNativeCache> CacheTool::open(bool readOnly, std::ostream& err) {
  TWNativeCacheSettings settings = TWNativeCacheSettings::forCurrentApp();
  // The engine does not take the cache lock itself. Changing commands take it through
  // lockForChange before they call open.
  settings.holdLock = false;
  settings.readOnly = readOnly;
  const std::filesystem::path manifest =
      TWNativeCache::cacheDirectoryIn(dataDirectory_) / TWNativeCache::kManifestFileName;
  std::error_code ec;
  // Checked before any engine is built, so a missing manifest gets its own message and is not
  // reported as damage.
  if (!std::filesystem::exists(manifest, ec)) {
    err << "tidewell-cache: " << appId_ << " has no offline copy yet (no " << manifest.string()
        << "): the shipped copy serves\n";
    return nullptr;
  }
  auto engine = std::make_unique<TWNativeCache>(false, 0, 0, std::move(settings));
  // A manifest that exists but did not load is reported as damaged or changed, and no engine is
  // returned.
  if (!engine->manifestLoaded()) {
    err << "tidewell-cache: " << manifest.string()
        << " cannot be read: it is damaged, or it was changed since the app wrote it (its hash in "
        << (FileLocations::configDirectory() / "defaults.json").string()
        << " differs); the app sets it aside and starts from its shipped copy\n";
    return nullptr;
  }
  return engine;
}

std::unique_ptr<FileLock> CacheTool::lockForChange(std::ostream& err) {
  const auto path = TWNativeCache::lockFilePathIn(dataDirectory_);
  // A zero wait makes this one attempt. Unavailable means another process holds the lock.
  auto lock = FileLock::acquire(path, std::chrono::milliseconds(0));
  // The caller keeps the lock alive through its change; it goes with the unique_ptr when the
  // command returns.
  if (lock.isOk()) return std::move(lock).value();
  // Any other failure is reported with its own message. Callers still return kShellRuns for it, as
  // they do for a refusal.
  if (lock.status().code() != Status::Code::Unavailable) {
    // Not another process: a lock file this user cannot open is no sign the app runs.
    err << "tidewell-cache: " << lock.status().message() << "\n";
    return nullptr;
  }
  // The holder's process id is shown when one can be read; otherwise that part of the message is
  // left out.
  const auto holder = FileLock::holderOf(path);
  err << "tidewell-cache: refused: " << appId_ << " is running"
      << (holder ? " (process " + std::to_string(*holder) + ")" : std::string()) << " and holds "
      << path.string() << "; close the app first\n";
  return nullptr;
}

int CacheTool::status(std::ostream& out, std::ostream& err) {
  auto engine = open(true, err);
  if (!engine) return kFailed;
  const auto lockPath = TWNativeCache::lockFilePathIn(dataDirectory_);
  const auto holder = FileLock::holderOf(lockPath);
  // The app counts as running only when a holder is recorded and a zero-wait attempt on the lock
  // comes back Unavailable. The attempt's result is a temporary, discarded at the end of the
  // expression.
  const bool running = holder && FileLock::acquire(lockPath, std::chrono::milliseconds(0)).status().code() ==
                                     Status::Code::Unavailable;
  out << appId_ << ": offline copy in " << engine->cacheDirectory().string() << "\n";
  out << "  app: " << (running ? "running (process " + std::to_string(*holder) + ")" : "not running") << "\n";
  // The engine's model lock is held for the whole walk below.
  std::lock_guard lock(engine->context()->modelLock());
  for (const auto& [key, cache] : engine->applicationEntries().dictionary()) {
    out << "application https://" << cache->hostname() << "/" << cache->application() << " (key " << key
        << (engine->currentApplication() == key ? ", current" : "") << ")\n";
    const TWUpdateState& state = cache->updateState();
    // No current cache version means the shipped copy serves.
    if (auto version = cache->getCurrentCacheVersion()) {
      out << "  running: " << *version;
      if (state.trialVersion == version) {
        out << " (on trial: its first start is still to come; an unhealthy one goes back to "
            << state.fallbackVersion.value_or("the shipped copy") << ")";
      }
      out << "\n";
    } else {
      out << "  running: the shipped copy\n";
    }
    out << "  shipped: " << cache->getPreBundleVersion().value_or("unknown") << "\n";
    out << "  versions on disk:\n";
    for (const auto& frame : cache->getCacheFrames()) {
      // The shipped (pre-bundle) frame is left out here; its version is printed on its own line
      // above.
      if (frame->preBundle()) continue;
      const FrameFiles files = filesOf(*engine, *frame);
      out << "    " << frame->versionToken().value_or("(no token)") << ": " << roleOf(*cache, frame) << ", "
          << statusName(frame->status()) << ", ";
      // A download that is not running reports held files, since these are what a resume goes on
      // from. Other frames report recorded files. Example: 6 listed, 4 on disk, 3 recorded gives
      // "4 of 6 files held" for a download and "3 of 6 files stored" otherwise.
      if (inProgress(*frame) && frame != cache->getCurrentRunningFrame()) {
        out << files.held << " of " << files.listed << " files held (the next start goes on from there)";
      } else {
        out << files.stored << " of " << files.listed << " files stored";
      }
      out << ", " << size(files.bytes) << "\n";
    }
    if (state.badVersions.empty()) {
      out << "  bad versions: none\n";
    } else {
      out << "  bad versions (never taken again):\n";
      for (const auto& [version, bad] : state.badVersions) {
        out << "    " << version << " at " << bad.time << ": " << bad.reason << "\n";
      }
    }
    out << "  last update: " << (state.lastUpdate ? outcomeText(*state.lastUpdate) : "none") << "\n";
    if (state.newestSigned) {
      // Signed versions below it are refused.
      out << "  newest signed version taken: " << state.newestSigned->version << " (sequence "
          << state.newestSigned->sequence << ")\n";
    }
  }
  // Counts every regular file under the cache folder, including the manifest and files no frame
  // lists, so the total can differ from the per-version sums.
  const auto [files, bytes] = folderUse(engine->cacheDirectory());
  out << "on disk: " << files << " files, " << size(bytes) << "\n";
  // The report succeeds whatever it shows: bad versions or missing files do not change the exit
  // status.
  return 0;
}

int CacheTool::verify(std::ostream& out, std::ostream& err) {
  auto engine = open(true, err);
  if (!engine) return kFailed;
  size_t checked = 0;
  size_t damaged = 0;
  std::lock_guard lock(engine->context()->modelLock());
  for (const auto& [key, cache] : engine->applicationEntries().dictionary()) {
    for (const auto& frame : cache->getCacheFrames()) {
      // A version marked for deletion is no longer kept: its files may go at any start.
      if (frame->preBundle() || frame->frameToDelete()) continue;
      const std::string version = frame->versionToken().value_or("(no token)");
      // A download in progress also holds the files it stored after the manifest was last
      // written; they are checked here as they will be when it resumes.
      const bool ongoing = inProgress(*frame) && frame != cache->getCurrentRunningFrame();
      size_t held = 0;
      size_t listed = 0;
      for (const auto& [entryKey, entry] : frame->cacheEntries()) {
        if (entry->resourceMapping) continue;
        ++listed;
        const bool recorded = entry->status == TWResourceStatus::Cached;
        // Pre-bundled files are never checked. Unrecorded files are checked only for a download in
        // progress that is not the running frame.
        if (entry->preBundled || (!recorded && !ongoing)) continue;
        const auto path = engine->getLocalFilePath(*entry);
        std::error_code ec;
        // An unrecorded file that is not on disk was never stored, so it is not counted as
        // checked.
        if (!recorded && (path.empty() || !std::filesystem::is_regular_file(path, ec))) continue;
        ++checked;
        std::string problem;
        // Only a recorded file can reach this branch without a regular file behind it.
        if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
          problem = "missing";
        } else if (std::filesystem::file_size(path, ec) == 0 && !ec) {
          problem = "empty";
        } else if (TWResourceVerifier::isResourceFileCorrupted(*entry, path)) {
          problem = "does not match its content hash";
        }
        if (problem.empty()) {
          ++held;
          continue;
        }
        // A bad unrecorded file is not counted as damaged. It is reported as not kept and leaves
        // the exit status alone.
        if (!recorded) {
          out << "not kept: " << entry->urlText() << " of version " << version << " in progress ("
              << path.string() << "): " << problem << "; it is fetched again\n";
          continue;
        }
        ++damaged;
        out << "damaged: " << entry->urlText() << " of version " << version << " (" << path.string()
            << "): " << problem << "\n";
      }
      if (ongoing) {
        // Example: 5 listed, 3 unrecorded on disk, 1 of them failing its hash gives "2 of 5 files
        // held".
        out << "version " << version << " in progress: " << held << " of " << listed
            << " files held; the next start fetches the rest\n";
      }
    }
  }
  out << checked << " files checked, " << damaged << " damaged";
  out << (damaged ? " (the app fetches damaged files again when it needs them)\n" : "\n");
  // The exit status fails only on damage to recorded files.
  return damaged ? kFailed : 0;
}

int CacheTool::rollback(std::ostream& out, std::ostream& err) {
  // The lock is taken before the cache is opened for writing, and it is held until return, through
  // the whole rollback.
  auto lock = lockForChange(err);
  if (!lock) return kShellRuns;
  auto engine = open(false, err);
  if (!engine) return kFailed;
  try {
    // An empty result means no downloaded version is running. Any exception from the rollback
    // becomes kFailed.
    const auto rollback = TWVersionHealth(*engine).rollBackRunningVersion("rolled back with tidewell-cache");
    if (!rollback) {
      err << "tidewell-cache: nothing to roll back: the shipped copy is running\n";
      return kFailed;
    }
    out << "rolled back from " << rollback->fromVersion << " to "
        << (rollback->toShippedCopy ? "the shipped copy" : rollback->toVersion)
        << (rollback->toShippedCopy && !rollback->toVersion.empty() ? " (" + rollback->toVersion + ")" : "")
        << "; " << rollback->fromVersion << " is not taken again\n";
    return 0;
  } catch (const std::exception& error) {
    err << "tidewell-cache: the rollback failed: " << error.what() << "\n";
    return kFailed;
  }
}

int CacheTool::clear(std::ostream& out, std::ostream& err) {
  // Same order as rollback: lock first, then open for writing.
  auto lock = lockForChange(err);
  if (!lock) return kShellRuns;
  auto engine = open(false, err);
  if (!engine) return kFailed;
  try {
    // The engine returns how many files and bytes it deleted; an exception becomes kFailed.
    const auto [files, bytes] = engine->clearDownloadedVersions();
    out << "cleared: the shipped copy serves again; " << files << " files (" << size(bytes) << ") deleted\n";
    return 0;
  } catch (const std::exception& error) {
    err << "tidewell-cache: clearing failed: " << error.what() << "\n";
    return kFailed;
  }
}

}  // namespace tw
