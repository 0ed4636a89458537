/*
 * Implements the cache engine, which keeps every application's cached versions, the one download
 * frame in progress, and the manifest file that persists them. Construction fills in missing
 * settings, takes the lock file when asked, removes half-written files, reads the manifest and
 * then drops the files of versions marked earlier; a read-only engine stops after reading. Most
 * members take the context's recursive model lock, so a step such as swapCache can call
 * writeCacheManifest and changeCacheStatus while it already holds that lock. Downloads go through
 * a shared SessionSlot that frames reach through getter closures. In clearUnusedContent, unused
 * files are deleted on a serial background queue only after the manifest has been written.
 */
#include "cache/TWNativeCache.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <system_error>

#include "cache/TWCacheExceptions.h"
#include "cache/TWCacheLogging.h"
#include "cache/TWCacheManifestFile.h"
#include "cache/TWFileChecksum.h"
#include "platform/FileLocations.h"
#include "platform/FileLock.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListBuilder.h"
#include "platform/SerialQueue.h"
#include "platform/StableHash.h"
#include "platform/UnfinishedFile.h"
#include "platform/UserDefaults.h"
#include "platform/container/PageNumber.h"

namespace tw {
namespace {

using Lock = std::lock_guard<TWModelLock>;

// Function-local statics are built on first use, in a thread-safe way, so these work under any
// static initialization order. One mutex guards the shared engine's slot and the other guards the
// default configuration source.
std::mutex& sharedInstanceMutex() {
  static std::mutex mutex;
  return mutex;
}
std::mutex& defaultConfigurationMutex() {
  static std::mutex mutex;
  return mutex;
}
URLSessionConfigurationSource& defaultConfigurationSource() {
  static URLSessionConfigurationSource source;
  return source;
}

// Owns the shared engine for the rest of the process; it is read and set only while
// sharedInstanceMutex is held.
std::unique_ptr<TWNativeCache>& sharedInstanceSlot() {
  static std::unique_ptr<TWNativeCache> instance;
  return instance;
}

// A page's option read as a whole number within [lowest, highest]: numbers are truncated, numeric
// text is parsed, booleans are 1 and 0, anything else reads as 0 before it is held in range.
// Absent when the option is missing, null or a number that is not finite.
std::optional<int64_t> integerOption(const Json& options, const char* key, int64_t lowest, int64_t highest) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::nullopt;
  double number = 0;
  if (it->is_number()) {
    // A number that is not finite is the only non-null value that yields no option at all.
    std::optional<double> finite = PageNumber::finite(*it);
    if (!finite) return std::nullopt;
    number = *finite;
  } else if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    // strtod reads the longest numeric prefix: "12abc" gives 12, while "abc" leaves end at the
    // start and the number stays 0. "1e999" parses to infinity, fails isfinite and also stays 0.
    if (end != text.c_str() && std::isfinite(parsed)) number = parsed;
  } else if (it->is_boolean()) {
    number = it->get<bool>() ? 1 : 0;
  }
  // Example with windowSize's range of 1 to 16: 3.9 truncates to 3, true gives 1, and an object
  // reads 0 and is held at 1.
  return PageNumber::clampedInteger(number, lowest, highest);
}

std::optional<int64_t> windowSizeOption(const Json& options) {
  return integerOption(options, "windowSize", TWNativeCache::kMinWindowSize, TWNativeCache::kMaxWindowSize);
}

std::optional<int64_t> timeoutOption(const Json& options, const char* key) {
  return integerOption(options, key, TWNativeCache::kMinTimeoutSeconds, TWNativeCache::kMaxTimeoutSeconds);
}

// Removes what a run that ended half way left half written (downloads' and atomic writes'
// temporary files) in the cache folder, where the manifest is written, and each application's
// folder in it.
void removeUnfinishedFiles(const std::filesystem::path& cacheDirectory, TWLoggerProtocol* logger) {
  // Only the cache folder and its direct subfolders are searched; deeper folders are not walked.
  std::vector<std::filesystem::path> folders = {cacheDirectory};
  std::error_code ec;
  for (std::filesystem::directory_iterator it(cacheDirectory, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind)) folders.push_back(it->path());
  }
  size_t files = 0;
  uint64_t bytes = 0;
  for (const auto& folder : folders) {
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::filesystem::path& path = it->path();
      std::error_code fileError;
      // The name test runs first; a folder whose name looks unfinished is then skipped by the
      // regular-file test.
      if (!isUnfinishedFile(path) || !it->is_regular_file(fileError)) continue;
      const uint64_t size = it->file_size(fileError);
      if (std::filesystem::remove(path, fileError)) {
        ++files;
        // file_size with an error_code returns the all-ones value when it fails, so such a file
        // still counts as removed but adds no bytes.
        bytes += size == static_cast<uint64_t>(-1) ? 0 : size;
      }
    }
  }
  if (files > 0) {
    cacheLogWarning(logger, "Removed " + std::to_string(files) + " unfinished files (" +
                                std::to_string(bytes) + " bytes) that an interrupted run left behind");
  }
}

}  // namespace

// The download session, shared with the getters handed to frames, which may outlive a swap of
// the session (and, in tests, the engine).
struct TWNativeCache::SessionSlot {
  std::mutex mutex;
  std::shared_ptr<URLSession> session;
  std::function<std::shared_ptr<URLSession>()> create;

  // Creates the session lazily through create on first use. Once the engine's destructor clears
  // create, get only hands back whatever session already exists, which may be null.
  std::shared_ptr<URLSession> get() {
    std::lock_guard lock(mutex);
    if (!session && create) session = create();
    return session;
  }
  // Looks at the session without creating one, so applyOptions does not build a default session
  // only to replace it at once.
  std::shared_ptr<URLSession> peek() {
    std::lock_guard lock(mutex);
    return session;
  }
  // Getters already handed out see the replacement at their next call. Sessions they obtained
  // earlier stay alive through their own shared_ptr.
  void replace(std::shared_ptr<URLSession> replacement) {
    std::lock_guard lock(mutex);
    session = std::move(replacement);
  }
};

// Affects only settings built afterwards by forCurrentApp, which copies the source into each
// settings object.
void TWNativeCacheSettings::setDefaultSessionConfigurationSource(URLSessionConfigurationSource source) {
  std::lock_guard lock(defaultConfigurationMutex());
  defaultConfigurationSource() = std::move(source);
}

TWNativeCacheSettings TWNativeCacheSettings::forCurrentApp() {
  TWNativeCacheSettings settings;
  {
    std::lock_guard lock(defaultConfigurationMutex());
    settings.baseSessionConfiguration = defaultConfigurationSource();
  }
  settings.applicationSupportDirectory = FileLocations::applicationSupportDirectory();
  settings.bundleDirectory = FileLocations::bundleDirectory();
  // The standard store lives for the whole process: share it without owning it.
  settings.userDefaults =
      std::shared_ptr<UserDefaults>(std::shared_ptr<UserDefaults>(), &UserDefaults::standard());
  settings.holdLock = true;
  return settings;
}

// Construction runs under the process-wide mutex. A thread calling sharedInstance during the
// constructor's manifest read and clean-up therefore waits until the engine is complete.
TWNativeCache& TWNativeCache::sharedInstanceWithFirstRun(bool firstRun, double connectTimeoutSeconds,
                                                         double readTimeoutSeconds) {
  std::lock_guard lock(sharedInstanceMutex());
  auto& instance = sharedInstanceSlot();
  if (!instance) {
    instance = std::make_unique<TWNativeCache>(firstRun, connectTimeoutSeconds, readTimeoutSeconds,
                                               TWNativeCacheSettings::forCurrentApp());
  }
  return *instance;
}

TWNativeCache& TWNativeCache::sharedInstance() {
  std::lock_guard lock(sharedInstanceMutex());
  auto& instance = sharedInstanceSlot();
  if (!instance) {
    throw TWInvalidNativeCacheState(
        "TWNativeCache hasn't been initialized yet. Make sure to call sharedInstanceWithFirstRun first:");
  }
  return *instance;
}

std::string TWNativeCache::keyForHostname(const std::string& hostname, const std::string& application) {
  return applicationKey(hostname, application);
}

TWNativeCache::TWNativeCache(bool firstRun, double connectTimeoutSeconds, double readTimeoutSeconds,
                             TWNativeCacheSettings settings)
    : settings_(std::move(settings)),
      firstRun_(firstRun),
      sessionSlot_(std::make_shared<SessionSlot>()),
      logger_(sharedCacheLogger()),
      timeoutIntervalForRequest_(connectTimeoutSeconds),
      timeoutIntervalForResource_(readTimeoutSeconds),
      deletionQueue_(std::make_unique<SerialQueue>("com.Tidewell.TWNativeCache.cleanup")) {
  // Missing settings are filled in before anything uses them: a borrowed standard store, a plain
  // ephemeral configuration and URLSession::create.
  if (!settings_.userDefaults) {
    settings_.userDefaults =
        std::shared_ptr<UserDefaults>(std::shared_ptr<UserDefaults>(), &UserDefaults::standard());
  }
  if (!settings_.baseSessionConfiguration) {
    settings_.baseSessionConfiguration = [] { return URLSessionConfiguration::ephemeralConfiguration(); };
  }
  if (!settings_.makeSession) {
    settings_.makeSession = [](URLSessionConfiguration configuration) {
      return URLSession::create(std::move(configuration));
    };
  }
  context_ = std::make_shared<TWCacheContext>(cacheDirectoryIn(settings_.applicationSupportDirectory),
                                              settings_.bundleDirectory);
  // The creator captures this; the destructor clears it under the slot's mutex, so getters that
  // outlive the engine never call into it. It passes no options, so its configuration carries only
  // the constructor's timeouts and five connections per host.
  sessionSlot_->create = [this] {
    auto configuration = createSessionConfigurationWithOptions(nullptr, nullptr);
    return settings_.makeSession(configuration.value_or(settings_.baseSessionConfiguration()));
  };

  // A read-only engine loads the model and returns before creating the folder, taking the lock,
  // removing unfinished files, seeding the created flag or clearing unused content.
  if (settings_.readOnly) {
    manifestLoaded_ = readCacheManifest();
    return;
  }
  createCacheDirectory();
  if (settings_.holdLock) {
    // A tool changing the cache holds the lock for an instant: wait for it, but never keep the
    // app from starting.
    auto lock =
        FileLock::acquire(lockFilePathIn(settings_.applicationSupportDirectory), std::chrono::seconds(2));
    // The wait is bounded at two seconds. If it fails, lock_ stays null and the engine runs
    // unlocked, which also skips the unfinished-file sweep below.
    if (lock.isOk()) {
      lock_ = std::move(lock).value();
    } else {
      cacheLogWarning(logger_, "Starting without the cache's lock: " + lock.status().message());
    }
  }
  // What another running shell writes is its own: only an engine that holds the lock (or runs
  // where no lock is kept) clears up after a run that ended half way.
  if (!settings_.holdLock || lock_) removeUnfinishedFiles(cacheDirectory(), logger_);
  // The created flag is seeded only once, from whether a manifest file already exists.
  // readCacheManifest later checks it to tell an expected missing file from a lost one.
  if (!userDefaults().stringForKey(kManifestCreatedKey)) {
    userDefaults().setString(kManifestCreatedKey, manifestFileExists() ? "true" : "false");
  }
  manifestLoaded_ = readCacheManifest();
  // Clean-up runs only after a successful load: without a model, nothing tells which files are
  // still in use.
  if (manifestLoaded_) {
    cacheLogDebug(logger_, "Native cache successfully loaded");
    clearUnusedContent();
  }
}

// An empty support folder gives the relative path "TWNativeCache", which resolves against the
// process's working directory.
std::filesystem::path TWNativeCache::cacheDirectoryIn(
    const std::filesystem::path& applicationSupportDirectory) {
  return applicationSupportDirectory.empty() ? std::filesystem::path("TWNativeCache")
                                             : applicationSupportDirectory / "TWNativeCache";
}

std::filesystem::path TWNativeCache::lockFilePathIn(
    const std::filesystem::path& applicationSupportDirectory) {
  return cacheDirectoryIn(applicationSupportDirectory) / kLockFileName;
}

TWNativeCache::~TWNativeCache() {
  {
    // The ongoing frame is cancelled under the model lock, so the cancel cannot interleave with a
    // swap or checkpoint that holds the same lock.
    Lock lock(context_->modelLock());
    if (ongoingCacheResources_) ongoingCacheResources_->cancelDownload();
  }
  // Queued deletion blocks hold copied paths and the logger pointer, not the engine.
  deletionQueue_.reset();
  // Frames built from here may outlive the engine; they must not call back into it.
  std::lock_guard lock(sessionSlot_->mutex);
  sessionSlot_->create = nullptr;
}

const std::filesystem::path& TWNativeCache::cacheDirectory() const { return context_->cacheDirectory(); }

std::filesystem::path TWNativeCache::manifestFilePath() const { return cacheDirectory() / kManifestFileName; }

bool TWNativeCache::manifestFileExists() const {
  std::filesystem::path path = manifestFilePath();
  if (path.empty()) {
    cacheLogWarning(logger_, "Manifest file not found: " + path.string());
    return false;
  }
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// Returns true at once when the folder exists. Otherwise it creates the folder with its parents
// and checks again, so a failure is reported whether it shows as an error code or as a path that
// still is not a folder.
bool TWNativeCache::createCacheDirectory() {
  std::error_code ec;
  if (std::filesystem::is_directory(cacheDirectory(), ec)) return true;
  std::filesystem::create_directories(cacheDirectory(), ec);
  if (ec || !std::filesystem::is_directory(cacheDirectory(), ec)) {
    cacheLogError(logger_, "Failed to create cache directory: " + cacheDirectory().string());
    return false;
  }
  return true;
}

void TWNativeCache::createCacheDirectoryForApplication(const std::string& applicationKey) {
  std::optional<std::filesystem::path> path = TWCacheContext::containedPath(cacheDirectory(), applicationKey);
  std::error_code ec;
  if (path && !std::filesystem::is_directory(*path, ec)) std::filesystem::create_directories(*path, ec);
  // An absent path from containedPath, an error while creating the folder, or a path that is still
  // not a folder afterwards all log and throw.
  if (!path || ec || !std::filesystem::is_directory(*path, ec)) {
    std::string text = "Failed to create cache directory: " + (cacheDirectory() / applicationKey).string();
    cacheLogError(logger_, text);
    throw std::runtime_error(text);
  }
}

std::filesystem::path TWNativeCache::getLocalFilePath(const TWCacheEntry& entry) const {
  return context_->localFilePath(entry);
}

// Builds the same form the file receives, but as JSON; it gives an empty object when the builder
// yields no JSON form.
Json TWNativeCache::createCacheManifest() const {
  PropertyListBuilder form;
  writeManifestForm(form);
  return form.json().value_or(Json::object());
}

void TWNativeCache::writeManifestForm(PropertyListBuilder& out) const {
  // Takes the model lock itself, so createCacheManifest and other callers need not hold it
  // beforehand.
  Lock lock(context_->modelLock());
  // In key order, which spares the writer a sort.
  out.beginDictionary();
  // The key is left out when no application is current; readCacheManifest treats a missing key as
  // no current application.
  if (currentApplication_) {
    out.key("cachedApplication");
    out.string(*currentApplication_);
  }
  out.key("cachedEntries");
  out.beginDictionary();
  for (const auto& [key, cache] : applicationEntries_.dictionary()) {
    // Entries with an empty key or a null cache are left out of the file.
    if (key.empty() || !cache) continue;
    out.key(key);
    cache->writeManifestForm(out);
  }
  out.end();
  out.key("nativeCacheVersion");
  out.string(kNativeCacheVersion);
  out.end();
}

TWNativeCache::ManifestStore TWNativeCache::storeManifest(bool onlyIfChanged, std::string& error) {
  Lock lock(context_->modelLock());
  // From here on the model is only read: page requests need not wait for the file.
  TWModelLock::ReadOnlyStretch readOnly(context_->modelLock());
  PropertyListBuilder form;
  try {
    writeManifestForm(form);
  } catch (const std::exception& e) {
    // Half a model is never written: the write fails instead, and the file on disk stays whole.
    cacheLogError(logger_, std::string("Failed to create cache manifest object: ") + e.what());
    form = PropertyListBuilder();
  }
  // An emptied builder has no binary form, so a failed build ends here as Failed, with the created
  // flag set to false.
  std::optional<std::string> bytes = form.binary();
  if (!bytes) {
    error = "the model has no property-list form";
    userDefaults().setString(kManifestCreatedKey, "false");
    return ManifestStore::Failed;
  }
  if (onlyIfChanged) {
    const std::string hash = TWFileChecksum::contentHashOfData(*bytes);
    const std::string stored = userDefaults().stringForKey(kManifestHashKey).value_or("");
    // With onlyIfChanged, nothing is written when the hashes match, and also when either hash is
    // empty, for example before any hash has been stored.
    if (hash.empty() || stored.empty() || hash == stored) return ManifestStore::Unchanged;
  }
  // The file and its hash change as one pair.
  if (!manifestFile().write(*bytes, error)) {
    userDefaults().setString(kManifestCreatedKey, "false");
    return ManifestStore::Failed;
  }
  // The created flag follows the last attempt: true after a successful write, false after any
  // failure.
  userDefaults().setString(kManifestCreatedKey, "true");
  return ManifestStore::Written;
}

void TWNativeCache::writeCacheManifest() {
  Lock lock(context_->modelLock());
  std::string error;
  // Unchanged cannot occur here because onlyIfChanged is false, so every call either writes the
  // file or throws.
  if (storeManifest(false, error) == ManifestStore::Failed) {
    cacheLogError(logger_, "Unable to write cache manifest " + manifestFilePath().string() + ": " + error);
    throw FileNotWriteException("Unable to serialize cache");
  }
  cacheLogWarning(logger_, "Cache was successfully serialized");
}

void TWNativeCache::writeCacheManifestHash(const std::filesystem::path& path) {
  // Both wrap the given path in a TWCacheManifestFile tied to the engine's defaults and logger, so
  // a path other than the engine's own manifest can be re-hashed or checked.
  TWCacheManifestFile(path, userDefaults(), logger_).storeHashOfFile();
}

bool TWNativeCache::isCacheManifestFileCorrupted(const std::filesystem::path& path) const {
  return TWCacheManifestFile(path, userDefaults(), logger_).isCorrupted();
}

TWCacheManifestFile TWNativeCache::manifestFile() const {
  return TWCacheManifestFile(manifestFilePath(), userDefaults(), logger_);
}

bool TWNativeCache::readCacheManifest() {
  Lock lock(context_->modelLock());
  std::filesystem::path path = manifestFilePath();
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    // The message tells three cases apart. A first run expects no file; otherwise, the created
    // flag says whether a file was written before and has since gone missing.
    if (firstRun_) {
      cacheLogWarning(logger_, "Failed to load cache manifest: File " + path.string() +
                                   " not found. This is the first run so it's expected.");
    } else if (userDefaults().stringForKey(kManifestCreatedKey).value_or("") == "true") {
      cacheLogError(logger_, "Failed to load cache manifest: File " + path.string() +
                                 " not found. The file had been created previously.");
    } else {
      cacheLogError(logger_, "Failed to load cache manifest: File " + path.string() +
                                 " not found. The file was never created.");
    }
    return false;
  }
  TWCacheManifestFile::Read read = manifestFile().read();
  // Corrupt and Invalid come from the manifest file's own read and only change the logged message;
  // both return false before the model is touched.
  if (read.outcome == TWCacheManifestFile::Outcome::Corrupt) {
    cacheLogError(logger_, "Cache manifest file is corrupt or invalid");
    return false;
  }
  if (read.outcome == TWCacheManifestFile::Outcome::Invalid) {
    cacheLogError(logger_,
                  "Failed to read cache manifest file: file " + path.string() + " is invalid or corrupted");
    return false;
  }
  const Json* root = &read.root;
  try {
    auto version = root->find("nativeCacheVersion");
    // A manifest without the exact current version string, including one with no version key, is
    // read in upgrade mode and leaves the engine marked for upgradeCacheIfNeeded.
    bool upgrade =
        version == root->end() || !version->is_string() || version->get<std::string>() != kNativeCacheVersion;
    std::optional<std::string> application;
    if (auto it = root->find("cachedApplication"); it != root->end()) {
      if (!it->is_string()) throw std::invalid_argument("cachedApplication is not a string");
      application = it->get<std::string>();
    }
    std::map<std::string, TWApplicationCachePtr> caches;
    if (auto it = root->find("cachedEntries"); it != root->end()) {
      if (!it->is_object()) throw std::invalid_argument("cachedEntries is not a dictionary");
      for (const auto& [key, value] : it->items()) {
        // Each application's dictionary is parsed with the upgrade flag and a session getter, so
        // loaded caches download through the engine's shared session slot.
        caches[key] = TWApplicationCache::fromDictionary(context_, value, upgrade, getDownloadSessionBlock());
      }
    }
    // Only a manifest read whole replaces the model.
    cacheUpgrade_ = upgrade;
    currentApplication_ = application;
    // Caches are set key by key; keys already in the model that the file lacks are not removed
    // here.
    for (const auto& [key, cache] : caches) applicationEntries_.setObject(cache, key);
    return true;
  } catch (const std::exception& e) {
    cacheLogError(logger_, "Failed to parse cache manifest file " + path.string() + ": " + e.what());
    return false;
  }
}

// Failures are logged here and never thrown, and an unchanged model logs nothing.
void TWNativeCache::serializeCacheHealed() {
  Lock lock(context_->modelLock());
  std::string error;
  const ManifestStore stored = storeManifest(true, error);
  if (stored == ManifestStore::Failed) {
    cacheLogError(logger_, "Unable to write cache manifest " + manifestFilePath().string() + ": " + error);
    cacheLogError(logger_, "Failed to serialize cache while healing: Unable to serialize cache");
  } else if (stored == ManifestStore::Written) {
    cacheLogWarning(logger_, "Cache was successfully serialized");
  }
}

void TWNativeCache::upgradeCacheIfNeeded() {
  Lock lock(context_->modelLock());
  if (!cacheUpgrade_) return;
  cacheLogDebug(logger_, "Upgrading cache");
  try {
    // A throw while creating a folder or upgrading a cache leaves the flag set, so a later call
    // repeats the conversion. The flag is cleared before the manifest write, so a failed write
    // only logs.
    for (const auto& [key, cache] : applicationEntries_.dictionary()) {
      createCacheDirectoryForApplication(key);
      cache->upgradeIfNeeded();
    }
    cacheUpgrade_ = false;
    changeCacheStatus(TWCacheStatus::Idle);
    writeCacheManifest();
    cacheLogDebug(logger_, "Cache upgraded with success");
  } catch (const std::exception& e) {
    cacheLogError(logger_, std::string("Failed to serialize cache while upgrading cache: ") + e.what());
  }
}

void TWNativeCache::changeCacheStatus(TWCacheStatus status) {
  Lock lock(context_->modelLock());
  currentStatus_ = status;
  // The listener is called while the model lock is held. It is reached through a weak reference
  // and skipped once its owner has released it.
  if (auto listener = delegate_.lock()) listener->updateStatus(status);
}

TWCacheStatus TWNativeCache::currentStatus() const {
  Lock lock(context_->modelLock());
  return currentStatus_;
}

bool TWNativeCache::swapCache() {
  Lock lock(context_->modelLock());
  // With a current application, only an UpdateReady status lets a swap through. With none yet, any
  // status passes as long as a frame is in progress.
  if (currentApplication_ && currentStatus_ != TWCacheStatus::UpdateReady) {
    cacheLogError(logger_, "Unable to swap cache: missing application or wrong cache status");
    return false;
  }
  TWCacheResourcesPtr frame = ongoingCacheResources_;
  if (!frame) {
    cacheLogError(logger_, "Unable to swap cache: missing application or wrong cache status");
    return false;
  }
  std::string key = keyForHostname(frame->hostname(), frame->application());
  // The current application switches to the frame's key before the swap, and a cache is created
  // for a key the model has not seen.
  currentApplication_ = key;
  TWApplicationCachePtr cache = applicationEntries_.objectForKey(key);
  if (!cache) {
    cache = std::make_shared<TWApplicationCache>(context_, frame->hostname(), frame->application(),
                                                 getDownloadSessionBlock(), key);
    applicationEntries_.setObject(cache, key);
  }
  // The running version and the update state are captured before swapping, so a failed manifest
  // write can restore both.
  const std::optional<std::string> previouslyRunning = cache->getCurrentCacheVersion();
  const TWUpdateState stateBefore = cache->updateState();
  bool accepted = cache->swapCache(frame);
  TWFrameStatus frameStatus = frame->status();
  std::string version = frame->versionToken().value_or("");
  if (accepted) {
    // Only an accepted swap records its outcome, and it starts a trial, with the previously
    // running version passed along, only when the policy asks for automatic rollback.
    if (updatePolicy_.autoRollback) cache->updateState().beginTrial(version, previouslyRunning);
    cache->updateState().recordOutcome(version, TWUpdateState::kResultCached);
  }
  // The ongoing frame is released and the status returns to Idle before the manifest write,
  // whether or not the swap was accepted.
  ongoingCacheResources_.reset();
  changeCacheStatus(TWCacheStatus::Idle);
  try {
    writeCacheManifest();
  } catch (const FileNotWriteException& e) {
    cacheLogError(logger_, std::string("Failed to serialize cache while swapping cache: ") + e.what());
    // After a failed write, the cache goes back to its previous version and its saved update
    // state, and the call reports false even for an accepted swap.
    cache->rollbackToPreviousVersion();
    cache->updateState() = stateBefore;
    return false;
  }
  if (accepted) {
    cacheLogWarning(logger_, "Cache was swapped with success");
    // The previous version is dropped only when this frame really is the one running now.
    if (cache->getCurrentRunningFrame() == frame) cache->clearPreviousVersion();
    return true;
  }
  cacheLogError(logger_, "Failed to swap cache. (New cache frame version " + version +
                             " with status: " + std::to_string(static_cast<int64_t>(frameStatus)) + ").");
  return false;
}

void TWNativeCache::createCheckPointForApplicationCache(const TWApplicationCachePtr& applicationCache) {
  // A null cache returns before the lock is taken. Unlike swapCache, this leaves the ongoing
  // frame, the status and the current application as they are, and a failed manifest write is only
  // logged.
  if (!applicationCache) return;
  Lock lock(context_->modelLock());
  cacheLogDebug(logger_,
                "Create checkpoint for application cache: " + applicationCache->cacheApplicationKey());
  if (ongoingCacheResources_) applicationCache->swapCache(ongoingCacheResources_);
  try {
    writeCacheManifest();
    cacheLogDebug(logger_, "Checkpoint was created with success");
  } catch (const FileNotWriteException& e) {
    cacheLogError(
        logger_,
        std::string("Failed to serialize application cache while creating a checkpoint: ") + e.what());
  }
}

void TWNativeCache::markForDeletion() {
  Lock lock(context_->modelLock());
  try {
    if (auto cache = currentApplicationCache()) {
      // A version on trial may still have to go back to the one before it: that one stays.
      std::vector<TWCacheResourcesPtr> kept;
      const TWUpdateState& state = cache->updateState();
      // The fallback is kept only while the running version is the one on trial and a fallback
      // version is recorded; a fallback with no downloaded frame is simply not kept.
      if (state.trialVersion && state.trialVersion == cache->getCurrentCacheVersion() &&
          state.fallbackVersion) {
        if (auto fallback = cache->getDownloadedFrameForVersion(*state.fallbackVersion))
          kept.push_back(fallback);
      }
      cache->markForDeletion(kept);
    }
    // The manifest is written even when there is no current application cache.
    writeCacheManifest();
  } catch (const std::exception& e) {
    cacheLogError(logger_, std::string("Failed to clean unused content from cache filesystem: ") + e.what());
  }
}

void TWNativeCache::clearUnusedContent() {
  Lock lock(context_->modelLock());
  try {
    TWApplicationCachePtr cache = currentApplicationCache();
    if (!cache) return;
    std::vector<TWCacheEntryPtr> entries = cache->gatherResourcesToDelete();
    // The manifest is written before anything is deleted, so a failed write reaches the catch
    // below before any deletion is queued.
    writeCacheManifest();
    // A file still named by an entry of a kept version (another entry object for the same url)
    // stays.
    std::set<std::string> kept;
    // The kept set spans every application's pooled entries and each frame's entries, because one
    // file name can be named by entries of several versions or applications.
    for (const auto& [key, application] : applicationEntries_.dictionary()) {
      for (const auto& [entryKey, entry] : application->getCacheEntries()) {
        if (entry->fileName && !entry->preBundled) kept.insert(*entry->fileName);
      }
      for (const auto& frame : application->getCacheFrames()) {
        for (const auto& [entryKey, entry] : frame->cacheEntries()) {
          if (entry->fileName && !entry->preBundled) kept.insert(*entry->fileName);
        }
      }
    }
    std::erase_if(entries, [&](const TWCacheEntryPtr& entry) {
      // Files inside the app bundle are never deleted.
      return entry->preBundled || !entry->fileName || kept.count(*entry->fileName) > 0;
    });
    // Deletion is queued in the background, so files may still exist when this returns;
    // waitForPendingDeletions waits for them.
    if (!entries.empty()) deleteFilesFromLocalStorage(entries);
  } catch (const std::exception& e) {
    cacheLogError(logger_, std::string("Failed to clean unused content from cache filesystem: ") + e.what());
  }
}

std::pair<size_t, uint64_t> TWNativeCache::clearDownloadedVersions() {
  Lock lock(context_->modelLock());
  std::vector<std::string> keys;
  for (const auto& [key, cache] : applicationEntries_.dictionary()) {
    keys.push_back(key);
    // For each application, restoreRunningVersion is given null, the trial is ended, and every
    // version is marked and gathered. The gathered list is dropped because the folders are swept
    // below instead.
    cache->restoreRunningVersion(nullptr);
    cache->updateState().endTrial();
    cache->markForDeletion();
    cache->gatherResourcesToDelete();
  }
  // Nothing catches here: a failed write throws FileNotWriteException out of this method before
  // any file is removed.
  writeCacheManifest();
  size_t files = 0;
  uint64_t bytes = 0;
  for (const auto& key : keys) {
    auto folder = TWCacheContext::containedPath(cacheDirectory(), key);
    std::error_code ec;
    if (!folder || !std::filesystem::is_directory(*folder, ec)) continue;
    // Paths are collected first and removed afterwards, so the directory walk never meets its own
    // deletions.
    std::vector<std::filesystem::path> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(*folder, ec)) {
      if (item.is_regular_file(ec)) found.push_back(item.path());
    }
    for (const auto& path : found) {
      std::error_code sizeError;
      const uint64_t size = std::filesystem::file_size(path, sizeError);
      if (std::filesystem::remove(path, ec)) {
        ++files;
        // A file whose size could not be read still counts as removed but adds no bytes.
        bytes += sizeError ? 0 : size;
      }
    }
  }
  return {files, bytes};
}

void TWNativeCache::deleteFilesFromLocalStorage(const std::vector<TWCacheEntryPtr>& entries) {
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  {
    Lock lock(context_->modelLock());
    // Paths are resolved under the model lock and copied with their URLs into the block, so the
    // background work reads nothing from the model or the engine.
    for (const auto& entry : entries) files.emplace_back(entry->urlText(), getLocalFilePath(*entry));
  }
  TWLoggerProtocol* logger = logger_;
  deletionQueue_->async([files, logger] {
    for (const auto& [url, path] : files) {
      try {
        cacheLogDebug(logger, "Deleting cache file for URL: " + url);
        std::error_code ec;
        // An empty path, from an entry whose name would lead outside its folder, is logged as a
        // failure instead of being passed to remove.
        if (path.empty() || !std::filesystem::remove(path, ec) || ec) {
          cacheLogDebug(logger, "Failed to delete deprecated cache file: " + url);
        }
      } catch (const std::exception& e) {
        cacheLogError(logger, "Failed to delete deprecated cache file " + url + ": " + e.what());
      }
    }
  });
}

void TWNativeCache::waitForPendingDeletions() {
  // An empty synchronous block runs only after every block queued before it on the serial queue,
  // so returning means those deletions are finished.
  deletionQueue_->sync([] {});
}

// Creates the default session on first use if none exists yet.
std::shared_ptr<URLSession> TWNativeCache::downloadSession() { return sessionSlot_->get(); }

std::optional<URLSessionConfiguration> TWNativeCache::createSessionConfigurationWithOptions(
    const Json* options, const URLSession* current) const {
  const Json* given = options && options->is_object() ? options : nullptr;
  if (current) {
    // Against a current session, missing or non-object options mean the current session is kept.
    if (!given) return std::nullopt;
    const URLSessionConfiguration& now = current->configuration();
    // Missing options compare as 0, and the current timeouts are truncated to whole seconds.
    // Example: options {"windowSize": "8", "resourceConnectTimeout": 30, "resourceReadTimeout":
    // 60} against a session with 8 connections and 30.0 and 60.0 seconds give no configuration.
    if (windowSizeOption(*given).value_or(0) == now.maxConnectionsPerHost &&
        timeoutOption(*given, "resourceConnectTimeout").value_or(0) ==
            static_cast<int64_t>(now.timeoutIntervalForRequest) &&
        timeoutOption(*given, "resourceReadTimeout").value_or(0) ==
            static_cast<int64_t>(now.timeoutIntervalForResource)) {
      return std::nullopt;
    }
  }
  // The base configuration is always made ephemeral. The constructor's timeouts apply only when
  // positive, leaving the base's own otherwise, and connections per host start at 5.
  URLSessionConfiguration configuration = settings_.baseSessionConfiguration();
  configuration.ephemeral = true;
  if (timeoutIntervalForRequest_ > 0) configuration.timeoutIntervalForRequest = timeoutIntervalForRequest_;
  if (timeoutIntervalForResource_ > 0) configuration.timeoutIntervalForResource = timeoutIntervalForResource_;
  configuration.maxConnectionsPerHost = 5;
  // Each option that is present overrides only its own setting, so {"windowSize": 2} keeps the
  // timeouts chosen above.
  if (given) {
    if (auto window = windowSizeOption(*given))
      configuration.maxConnectionsPerHost = static_cast<int>(*window);
    if (auto connect = timeoutOption(*given, "resourceConnectTimeout")) {
      configuration.timeoutIntervalForRequest = static_cast<double>(*connect);
    }
    if (auto read = timeoutOption(*given, "resourceReadTimeout")) {
      configuration.timeoutIntervalForResource = static_cast<double>(*read);
    }
  }
  return configuration;
}

void TWNativeCache::applyOptions(const Json* options) {
  Lock lock(context_->modelLock());
  // The retry budget goes back to -1 on every call, so a page without the option never inherits
  // the previous page's budget.
  maxNumberOfRetries_ = -1;
  if (!options || !options->is_object()) return;
  std::shared_ptr<URLSession> current = sessionSlot_->peek();
  // A new session is made only when the options differ from the current one; sessions already
  // obtained by frames stay alive.
  if (auto configuration = createSessionConfigurationWithOptions(options, current.get())) {
    sessionSlot_->replace(settings_.makeSession(std::move(*configuration)));
  }
  // A negative budget (held at -1) keeps the computed one.
  if (auto retries = integerOption(*options, "maxNumberOfRetries", -1, kMaxNumberOfRetries);
      retries && *retries >= 0) {
    // Example: "3" gives 3, 20000 is held at 10000, and -5 is held at -1 and ignored, which leaves
    // the computed budget.
    maxNumberOfRetries_ = *retries;
  }
}

TWDownloadSessionGetter TWNativeCache::getDownloadSessionBlock() {
  std::shared_ptr<SessionSlot> slot = sessionSlot_;
  // The closure holds the slot, not the engine, so it stays callable after the engine is gone; it
  // then returns the last session, or null.
  return [slot] { return slot->get(); };
}

bool TWNativeCache::cacheUpgrade() const {
  Lock lock(context_->modelLock());
  return cacheUpgrade_;
}

std::shared_ptr<TWCacheListenerDelegate> TWNativeCache::delegate() const {
  Lock lock(context_->modelLock());
  return delegate_.lock();
}

void TWNativeCache::setDelegate(std::weak_ptr<TWCacheListenerDelegate> delegate) {
  Lock lock(context_->modelLock());
  delegate_ = std::move(delegate);
}

std::optional<std::string> TWNativeCache::currentApplication() const {
  Lock lock(context_->modelLock());
  return currentApplication_;
}

void TWNativeCache::setCurrentApplicationKey(const std::optional<std::string>& applicationKey) {
  Lock lock(context_->modelLock());
  currentApplication_ = applicationKey;
}

TWApplicationCachePtr TWNativeCache::currentApplicationCache() const {
  Lock lock(context_->modelLock());
  // The current key is read and looked up under a single hold of the lock, so both come from the
  // same moment.
  return applicationEntries_.objectForKey(currentApplication_);
}

TWCacheResourcesPtr TWNativeCache::ongoingCacheResources() const {
  Lock lock(context_->modelLock());
  return ongoingCacheResources_;
}

void TWNativeCache::setOngoingCacheResources(const TWCacheResourcesPtr& frame) {
  Lock lock(context_->modelLock());
  ongoingCacheResources_ = frame;
}

TWUpdatePolicy TWNativeCache::updatePolicy() const {
  Lock lock(context_->modelLock());
  return updatePolicy_;
}

void TWNativeCache::setUpdatePolicy(const TWUpdatePolicy& policy) {
  Lock lock(context_->modelLock());
  updatePolicy_ = policy;
  // The atomic mirror is updated under the model lock, so servesSignedVersionsOnly can read it
  // without taking that lock.
  signedVersionsOnly_.store(policy.publicKey.has_value(), std::memory_order_relaxed);
}

int64_t TWNativeCache::maxNumberOfRetries() const {
  Lock lock(context_->modelLock());
  return maxNumberOfRetries_;
}

void TWNativeCache::setMaxNumberOfRetries(int64_t value) {
  Lock lock(context_->modelLock());
  maxNumberOfRetries_ = value;
}

}  // namespace tw
