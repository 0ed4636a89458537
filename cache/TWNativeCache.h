#pragma once

#include <atomic>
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
#include "cache/TWCacheManifestFile.h"
#include "cache/TWCacheResources.h"
#include "cache/TWThreadSafeDictionaryWrapper.h"
#include "cache/TWUpdatePolicy.h"
#include "platform/Json.h"
#include "platform/PropertyListBuilder.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionConfiguration.h"

namespace tw {

class FileLock;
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
  URLSessionConfigurationSource baseSessionConfiguration;
  // Makes a session; URLSession::create when empty.
  std::function<std::shared_ptr<URLSession>(URLSessionConfiguration)> makeSession;
  // Takes the cache's lock file for the engine's life, so tools that change the cache refuse while
  // the app runs (the shared instance does).
  bool holdLock = false;
  // Loads the model and leaves the disk alone: no folder created, no clean-up at start (tools that
  // only look at the cache).
  bool readOnly = false;

  // The settings of the running app (FileLocations, UserDefaults::standard(), the configuration
  // source set below).
  static TWNativeCacheSettings forCurrentApp();
  // Where the shared engine takes its base session configuration from: the shell sets its URL
  // session factory's ephemeral configuration here (default headers, protocol classes) before
  // the engine is created. Without one, a plain ephemeral configuration is used.
  static void setDefaultSessionConfigurationSource(URLSessionConfigurationSource source);
};

// The cache engine: owns every application cache on the device, knows the current application,
// runs at most one frame download at a time, reports to a listener, and keeps the whole model in
// the cache manifest "TWCacheManifest.plist" (a binary property list whose content hash is kept in
// the user defaults and checked at start; TWCacheManifestFile keeps the two in step; older XML
// files still load).
//
// Threads. Every operation that changes the model or writes the manifest takes the model lock
// (context()->modelLock(), recursive), so they are serialized; callers that read entries or
// frames directly take the same lock. A manifest write only reads the model: page requests share
// the model with it rather than wait for it (TWModelLock's read-only stretch). Download completions arrive on
// the download session's queue. Deleting unused files runs on the engine's own background queue.
//
// Failures: the manifest write throws FileNotWriteException to the engine's own callers, which
// catch it (swap, checkpoint, marking, clean-up, conversion, healing save); the memory model is
// kept and the previous file stays on disk.
class TWNativeCache {
 public:
  static constexpr const char* kManifestFileName = "TWCacheManifest.plist";
  static constexpr const char* kNativeCacheVersion = "2.0.0";
  static constexpr const char* kManifestCreatedKey = "TWCacheManifestFileCreated";
  static constexpr const char* kManifestHashKey = TWCacheManifestFile::kHashKey;
  static constexpr const char* kLockFileName = "TWNativeCache.lock";

  // The ranges a page's caching options are held in (PageNumber): each parallel download is a
  // thread and a connection, so the width stays small; time-outs run from a second to a week.
  static constexpr int64_t kMinWindowSize = 1;
  static constexpr int64_t kMaxWindowSize = 16;
  static constexpr int64_t kMinTimeoutSeconds = 1;
  static constexpr int64_t kMaxTimeoutSeconds = 7 * 24 * 3600;
  static constexpr int64_t kMaxNumberOfRetries = 10000;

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

  // The cache folder below an application-support folder, and its lock file: held by the engine
  // of a running app, taken by tools before they change the cache.
  static std::filesystem::path cacheDirectoryIn(const std::filesystem::path& applicationSupportDirectory);
  static std::filesystem::path lockFilePathIn(const std::filesystem::path& applicationSupportDirectory);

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
  // With automatic rollback the new version is on trial until it has started healthy.
  bool swapCache();
  // Enters what the ongoing frame has stored so far in the pool and writes the manifest.
  void createCheckPointForApplicationCache(const TWApplicationCachePtr& applicationCache);
  // Marks every version of the current application but the running one (and, while the running
  // one is on trial, the version a failed trial goes back to); their files go at the next start.
  void markForDeletion();
  // Drops the marked versions, writes the manifest and deletes their files in the background.
  void clearUnusedContent();
  void deleteFilesFromLocalStorage(const std::vector<TWCacheEntryPtr>& entries);
  // Back to the copies shipped with the apps: every downloaded version of every application is
  // dropped, the manifest written, and every file of the applications' folders deleted at once (what
  // was left over by a kill too). Bad versions stay refused. Gives the files and bytes deleted.
  std::pair<size_t, uint64_t> clearDownloadedVersions();
  // Blocks until the background deletions queued so far are done (tests, shutdown).
  void waitForPendingDeletions();

  // Download session.
  std::shared_ptr<URLSession> downloadSession();
  // The configuration for options ("windowSize", "resourceConnectTimeout", "resourceReadTimeout",
  // each held in its range above); absent when current is given and the options change nothing
  // (keep the current session).
  std::optional<URLSessionConfiguration> createSessionConfigurationWithOptions(
      const Json* options, const URLSession* current) const;
  // Run at the start of every caching request: session from the options, and the retry budget
  // (-1: computed from the resource count; a page's budget is held at kMaxNumberOfRetries).
  void applyOptions(const Json* options);
  // Gives the engine's current download session each time it is called.
  TWDownloadSessionGetter getDownloadSessionBlock();

  // How careful updates are (set by the cache plug-in from the app's preferences).
  TWUpdatePolicy updatePolicy() const;
  void setUpdatePolicy(const TWUpdatePolicy& policy);
  // Whether the policy names a publisher's key: the app then serves nothing but the running
  // version. Without the model lock, for the request path.
  bool servesSignedVersionsOnly() const { return signedVersionsOnly_.load(std::memory_order_relaxed); }

  // State.
  bool firstRun() const { return firstRun_; }
  // Whether the manifest was read at creation (a missing, damaged or changed one was not).
  bool manifestLoaded() const { return manifestLoaded_; }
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

  enum class ManifestStore { Written, Unchanged, Failed };

  // Writes the manifest's binary form and its hash (unless, with onlyIfChanged, the bytes equal
  // the stored hash's). Under the model lock. error receives the reason of a failure.
  ManifestStore storeManifest(bool onlyIfChanged, std::string& error);
  TWCacheManifestFile manifestFile() const;

  TWNativeCacheSettings settings_;
  std::shared_ptr<TWCacheContext> context_;
  bool cacheUpgrade_ = false;
  const bool firstRun_;
  bool manifestLoaded_ = false;
  std::weak_ptr<TWCacheListenerDelegate> delegate_;
  TWCacheStatus currentStatus_ = TWCacheStatus::Uncached;
  std::optional<std::string> currentApplication_;
  TWThreadSafeDictionaryWrapper<TWApplicationCachePtr> applicationEntries_;
  TWCacheResourcesPtr ongoingCacheResources_;
  std::shared_ptr<SessionSlot> sessionSlot_;
  int64_t maxNumberOfRetries_ = -1;
  TWUpdatePolicy updatePolicy_;
  std::atomic<bool> signedVersionsOnly_{false};
  TWLoggerProtocol* logger_;
  const double timeoutIntervalForRequest_;
  const double timeoutIntervalForResource_;
  std::unique_ptr<SerialQueue> deletionQueue_;
  std::unique_ptr<FileLock> lock_;
};

}  // namespace tw
