#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cache/TWApplicationCache.h"
#include "cache/TWCacheContext.h"
#include "cache/TWCacheListenerDelegate.h"
#include "cache/TWCacheResources.h"
#include "cache/TWThreadSafeDictionaryWrapper.h"
#include "platform/Json.h"
#include "platform/PropertyListBuilder.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionConfiguration.h"

namespace tw {

class SerialQueue;
class TWLoggerProtocol;
class UserDefaults;

// What the engine takes from the platform. The shared instance uses the app's folders, its user
// defaults and real URL sessions; tests point these at temp folders and their own stores.
struct TWNativeCacheSettings {
  // The app's application-support folder; the cache lives in its "TWNativeCache" folder.
  std::filesystem::path applicationSupportDirectory;
  // The app bundle's root (pre-bundled files are read below it).
  std::filesystem::path bundleDirectory;
  // First-run-independent state: "TWCacheManifestFileCreated", "TWCacheManifestFileHash".
  std::shared_ptr<UserDefaults> userDefaults;
  // The ephemeral configuration with the shell's default headers, before the cache's own
  // settings (timeouts, connections per host) are applied.
  std::function<URLSessionConfiguration()> baseSessionConfiguration;
  // Makes a session; URLSession::create when empty.
  std::function<std::shared_ptr<URLSession>(URLSessionConfiguration)> makeSession;

  // The settings of the running app (FileLocations, UserDefaults::standard(), the configuration
  // source set below).
  static TWNativeCacheSettings forCurrentApp();
  // Where the shared engine takes its base session configuration from: the shell sets its URL
  // session factory's ephemeral configuration here (default headers, protocol classes) before
  // the engine is created. Without one, a plain ephemeral configuration is used.
  static void setDefaultSessionConfigurationSource(std::function<URLSessionConfiguration()> source);
};

// The cache engine: owns every application cache on the device, knows the current application,
// runs at most one frame download at a time, reports to a listener, and keeps the whole model in
// the cache manifest "TWCacheManifest.plist" (a binary property list, written atomically, whose
// content hash is kept in the user defaults and checked at start; older XML files still load).
//
// Threads. Every operation that changes the model takes the model lock (context()->modelLock()),
// so they are serialized; callers that read entries or frames directly take the same lock. A
// manifest write records a snapshot of the model under the lock, then lets go of the lock (every
// hold of the calling thread) while the snapshot is encoded and written, so requests are not held
// up by it; writes take turns, and an older snapshot never replaces a newer one on disk. Download
// completions arrive on the download session's queue. Deleting unused files runs on the engine's
// own background queue.
//
// Failures: the manifest write throws FileNotWriteException to the engine's own callers, which
// catch it (swap, checkpoint, marking, clean-up, conversion, healing save); the memory model is
// kept and the previous file stays on disk.
class TWNativeCache {
 public:
  static constexpr const char* kManifestFileName = "TWCacheManifest.plist";
  static constexpr const char* kNativeCacheVersion = "2.0.0";
  static constexpr const char* kManifestCreatedKey = "TWCacheManifestFileCreated";
  static constexpr const char* kManifestHashKey = "TWCacheManifestFileHash";

  // The shared engine: created by the first call (under a process-wide lock) with its arguments;
  // later calls give it and ignore theirs.
  static TWNativeCache& sharedInstanceWithFirstRun(bool firstRun, double connectTimeoutSeconds,
                                                   double readTimeoutSeconds);
  // The shared engine; throws TWInvalidNativeCacheState before sharedInstanceWithFirstRun.
  static TWNativeCache& sharedInstance();

  // The application key of hostname and application path.
  static std::string keyForHostname(const std::string& hostname, const std::string& application);

  // initWithFirstRun: creates the cache folder, loads the manifest and, when it loaded, clears the
  // files of versions marked for deletion.
  TWNativeCache(bool firstRun, double connectTimeoutSeconds, double readTimeoutSeconds,
                TWNativeCacheSettings settings);
  ~TWNativeCache();
  TWNativeCache(const TWNativeCache&) = delete;
  TWNativeCache& operator=(const TWNativeCache&) = delete;

  // Files.
  const std::filesystem::path& cacheDirectory() const;
  std::filesystem::path manifestFilePath() const;
  bool manifestFileExists() const;
  bool createCacheDirectory();
  // Creates the folder of one application; logs and throws std::runtime_error on failure.
  void createCacheDirectoryForApplication(const std::string& applicationKey);
  // Where an entry's file lies (empty when its name would lead outside its folder).
  std::filesystem::path getLocalFilePath(const TWCacheEntry& entry) const;

  // The manifest. Its dictionary as a JSON value, and recorded as it is written.
  Json createCacheManifest() const;
  void writeManifestForm(PropertyListBuilder& out) const;
  // Throws FileNotWriteException("Unable to serialize cache") when the file cannot be written.
  void writeCacheManifest();
  // Loads the model; false (engine left empty, reason logged) when the file is missing, fails
  // its stored hash, is not a property list or holds wrong data.
  bool readCacheManifest();
  void writeCacheManifestHash(const std::filesystem::path& path);
  bool isCacheManifestFileCorrupted(const std::filesystem::path& path) const;
  // Writes the manifest only when the model changed since the last write.
  void serializeCacheHealed();
  // Converts a model read from the older manifest format (run after the pre-bundle is in place).
  void upgradeCacheIfNeeded();

  // Status, reported to the listener.
  void changeCacheStatus(TWCacheStatus status);
  TWCacheStatus currentStatus() const;

  // Makes the ongoing frame the running frame of its application and writes the manifest; a
  // failed write rolls back to the previous frame. True when the frame became the running one.
  bool swapCache();
  // Enters what the ongoing frame has stored so far in the pool and writes the manifest.
  void createCheckPointForApplicationCache(const TWApplicationCachePtr& applicationCache);
  // Marks every version of the current application but the running one; its files go at the next
  // start.
  void markForDeletion();
  // Drops the marked versions, writes the manifest and deletes their files in the background.
  void clearUnusedContent();
  void deleteFilesFromLocalStorage(const std::vector<TWCacheEntryPtr>& entries);
  // Blocks until the background deletions queued so far are done (tests, shutdown).
  void waitForPendingDeletions();

  // Download session.
  std::shared_ptr<URLSession> downloadSession();
  // The configuration for options ("windowSize", "resourceConnectTimeout", "resourceReadTimeout");
  // absent when current is given and the options change nothing (keep the current session).
  std::optional<URLSessionConfiguration> createSessionConfigurationWithOptions(
      const Json* options, const URLSession* current) const;
  // Run at the start of every caching request: session from the options, and the retry budget
  // (-1: computed from the resource count).
  void applyOptions(const Json* options);
  // Gives the engine's current download session each time it is called.
  TWDownloadSessionGetter getDownloadSessionBlock();

  // State.
  bool firstRun() const { return firstRun_; }
  bool cacheUpgrade() const;
  std::shared_ptr<TWCacheListenerDelegate> delegate() const;
  // Kept as a weak reference: the listener's owner keeps it alive.
  void setDelegate(std::weak_ptr<TWCacheListenerDelegate> delegate);
  std::optional<std::string> currentApplication() const;
  void setCurrentApplicationKey(const std::optional<std::string>& applicationKey);
  TWApplicationCachePtr currentApplicationCache() const;
  TWThreadSafeDictionaryWrapper<TWApplicationCachePtr>& applicationEntries() { return applicationEntries_; }
  TWCacheResourcesPtr ongoingCacheResources() const;
  void setOngoingCacheResources(const TWCacheResourcesPtr& frame);
  int64_t maxNumberOfRetries() const;
  void setMaxNumberOfRetries(int64_t value);
  double timeoutIntervalForRequest() const { return timeoutIntervalForRequest_; }
  double timeoutIntervalForResource() const { return timeoutIntervalForResource_; }
  const std::shared_ptr<TWCacheContext>& context() const { return context_; }
  UserDefaults& userDefaults() const { return *settings_.userDefaults; }
  TWLoggerProtocol* logger() const { return logger_; }

 private:
  struct SessionSlot;

  // The manifest as the model stood at one moment, recorded under the model lock, written out
  // after it is let go. Later snapshots have higher sequence numbers.
  struct ManifestSnapshot {
    uint64_t sequence = 0;
    PropertyListBuilder form;
  };
  enum class ManifestStore { Written, Unchanged, Failed };

  ManifestSnapshot takeManifestSnapshot() const;
  // Writes the snapshot's binary form and its hash, unless a later snapshot is on disk already
  // (or, with onlyIfChanged, the bytes equal the stored hash's). Must not be called under the
  // model lock. error receives the reason of a failure.
  ManifestStore storeManifest(const ManifestSnapshot& snapshot, bool onlyIfChanged, std::string& error);

  TWNativeCacheSettings settings_;
  std::shared_ptr<TWCacheContext> context_;
  bool cacheUpgrade_ = false;
  const bool firstRun_;
  std::weak_ptr<TWCacheListenerDelegate> delegate_;
  TWCacheStatus currentStatus_ = TWCacheStatus::Uncached;
  std::optional<std::string> currentApplication_;
  TWThreadSafeDictionaryWrapper<TWApplicationCachePtr> applicationEntries_;
  TWCacheResourcesPtr ongoingCacheResources_;
  std::shared_ptr<SessionSlot> sessionSlot_;
  int64_t maxNumberOfRetries_ = -1;
  TWLoggerProtocol* logger_;
  const double timeoutIntervalForRequest_;
  const double timeoutIntervalForResource_;
  std::unique_ptr<SerialQueue> deletionQueue_;
  mutable uint64_t manifestSequence_ = 0;  // under the model lock
  std::mutex manifestWriteMutex_;
  uint64_t storedManifestSequence_ = 0;  // under manifestWriteMutex_
};

}  // namespace tw
