/*
 * Turns a page's request to cache a version into a frame download and keeps the engine's status
 * and listener in step with it. startCaching, under the model lock, skips the running version and
 * refuses unhealthy ones. It resumes, recovers or cancels the ongoing frame and validates the
 * page's lists, then either downloads at once or goes through checkManifestThenDownload. That
 * check fetches the manifest (plus its signature when keys are configured) on the session's queue
 * and moves to the serial work queue. There finishManifestCheck checks version, signature,
 * sequence floor and free space before beginDownload builds or completes the frame and starts it.
 * checkingVersion_ and checkGeneration_ let a newer request supersede a pending check, and
 * bindCallbacks routes the frame's events into onProgress, onError and onFinish.
 */
#include "cache/TWCacheVersionController.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <set>

#include "cache/TWApplicationCache.h"
#include "cache/TWCacheExceptions.h"
#include "cache/TWCacheListenerDelegate.h"
#include "cache/TWCacheLogging.h"
#include "cache/TWCacheResources.h"
#include "cache/TWDownloadResponse.h"
#include "cache/TWFreeSpaceCheck.h"
#include "cache/TWManifestParser.h"
#include "cache/TWManifestSignature.h"
#include "cache/TWNativeCache.h"
#include "cache/TWPatchPlan.h"
#include "cache/TWResourceVerifier.h"
#include "cache/TWURLParts.h"
#include "cache/TWVersionHealth.h"
#include "cache/TWVersionTokensHeader.h"
#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/DiskSpace.h"
#include "platform/SerialQueue.h"

namespace tw {

namespace {

using Lock = std::lock_guard<TWModelLock>;

// Used only without a signing key, when the page passes an empty resource list or an empty
// mappings dictionary.
constexpr const char* kRejectedMessage =
    "Caching operation was rejected: resource list and url mappings dictionary are not valid";

// Accepts only a path on the app's own server. It must start with a single '/', since "//" would
// name another host. It may hold no control character other than tab, no DEL, backslash or '#'.
// Its percent-decoded path, cut at the query, may hold no NUL or backslash and no "." or ".."
// segment. Example: "/app/a.js?v=1" passes; "/app/%2e%2e/x" decodes to "/app/../x" and fails.
bool isSoundResourceURL(const std::string& url) {
  if (url.size() < 2 || url[0] != '/' || url[1] == '/') return false;
  for (unsigned char c : url) {
    if ((c < 0x20 && c != '\t') || c == 0x7f || c == '\\' || c == '#') return false;
  }
  // Decoding before the segment walk catches dot segments written as escapes. The query is cut off
  // first, so text after '?' is never taken for a segment.
  const std::string path = percentDecode(url.substr(0, url.find('?')));
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
  size_t start = 0;
  // The bound allows start == size, so an empty last segment after a trailing slash is still
  // looked at. The loop leaves through the break once no slash remains. Example: "/a/.." yields
  // "", "a", "..", so the URL is refused.
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string segment =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment == "." || segment == "..") return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

// The serial queue is where finishManifestCheck runs, off the session's queue.
TWCacheVersionController::TWCacheVersionController(TWNativeCache& engine)
    : engine_(engine), workQueue_(std::make_unique<SerialQueue>("com.Tidewell.TWNativeCache.caching")) {}

TWCacheVersionController::~TWCacheVersionController() {
  // Checks still under way find the controller gone; one already running finishes first.
  weakFactory_.invalidateWeakPtrs();
  workQueue_.reset();
}

// Returns the first URL that fails isSoundResourceURL. Resources are checked first, in list order,
// then every alias and target of urlMappings, then of urlMappingsNoCache; nullopt when all pass.
std::optional<std::string> TWCacheVersionController::findInvalidResourceURL(
    const URLList& resources, const URLMappings& urlMappings,
    const std::optional<URLMappings>& urlMappingsNoCache) {
  for (const auto& url : resources) {
    if (!isSoundResourceURL(url)) return url;
  }
  // The two-pointer list holds null for an absent no-cache map, so both maps share one loop.
  for (const URLMappings* mappings : {&urlMappings, urlMappingsNoCache ? &*urlMappingsNoCache : nullptr}) {
    if (mappings == nullptr) continue;
    for (const auto& [alias, target] : *mappings) {
      if (!isSoundResourceURL(alias)) return alias;
      if (!isSoundResourceURL(target)) return target;
    }
  }
  return std::nullopt;
}

// Takes the model lock itself. Returns "n/a" when there is no current application cache or it
// holds no version, the same text the frame uses for unknown earlier tokens.
std::string TWCacheVersionController::getRunningVersionToken() const {
  Lock lock(engine_.context()->modelLock());
  auto applicationCache = engine_.currentApplicationCache();
  auto version = applicationCache ? applicationCache->getCurrentCacheVersion() : std::nullopt;
  return version.value_or("n/a");
}

// -1 on the engine means no budget is set yet. The first call stores 20% of count, floored, but
// never below 10, and later calls return that stored value whatever their count. Example: 120
// resources give 24; 30 give 6, raised to 10.
int64_t TWCacheVersionController::calculateMaxNumberOfRetries(size_t count) {
  Lock lock(engine_.context()->modelLock());
  if (engine_.maxNumberOfRetries() == -1) {
    auto budget = static_cast<int64_t>(std::floor(static_cast<double>(count) * 0.2));
    engine_.setMaxNumberOfRetries(budget <= 10 ? 10 : budget);
  }
  return engine_.maxNumberOfRetries();
}

// Only logs and fires error then finish; it records nothing and leaves status and frames
// untouched. Without a listener only the log line remains.
void TWCacheVersionController::reject(const std::string& cachingId, const std::string& message) {
  cacheLogError(engine_.logger(), "startCachingId: " + cachingId + " - " + message);
  if (auto listener = engine_.delegate()) {
    listener->fireOnErrorEvent(message);
    listener->fireOnFinishEvent();
  }
}

// Looks up the application cache for key or creates and registers one. Every caller in this file
// holds the model lock.
std::shared_ptr<TWApplicationCache> TWCacheVersionController::applicationCacheFor(
    const std::string& hostname, const std::string& application, const std::string& key) {
  auto applicationCache = engine_.applicationEntries().objectForKey(key);
  if (!applicationCache) {
    applicationCache = std::make_shared<TWApplicationCache>(engine_.context(), hostname, application,
                                                            engine_.getDownloadSessionBlock(), key);
    engine_.applicationEntries().setObject(applicationCache, key);
  }
  return applicationCache;
}

void TWCacheVersionController::startCaching(const std::string& hostname, const std::string& application,
                                            const std::string& version, const URLList& resources,
                                            const URLMappings& urlMappings,
                                            const std::optional<URLMappings>& urlMappingsNoCache,
                                            const std::optional<Json>& options) {
  // getRunningVersionToken takes the model lock itself, so the request is built before this method
  // takes that lock.
  CachingRequest request{randomUUID(), hostname,    application,        version, getRunningVersionToken(), {},
                         resources,    urlMappings, urlMappingsNoCache, options};
  request.key = TWNativeCache::keyForHostname(hostname, application);
  const std::string& cachingId = request.cachingId;
  cacheLogWarning(engine_.logger(), "startCachingId: " + cachingId + " - startCaching started for version: " +
                                        version + ", from: " + request.running);

  Lock lock(engine_.context()->modelLock());
  // Already running this version.
  auto current = engine_.currentApplicationCache();
  // Same application and same current version: the ongoing frame and any pending check are
  // dropped, status goes to Idle, and the page hears a bare finish with no error.
  if (engine_.currentApplication() == request.key && current &&
      current->getCurrentCacheVersion() == version) {
    engine_.setOngoingCacheResources(nullptr);
    checkingVersion_.reset();
    engine_.changeCacheStatus(TWCacheStatus::Idle);
    if (auto listener = engine_.delegate()) listener->fireOnFinishEvent();
    cacheLogWarning(engine_.logger(), "startCachingId: " + cachingId +
                                          " - Caching operation was skipped: version " + version +
                                          " is already available in cache");
    return;
  }

  // A version that started unhealthy once is not fetched again; another token is tried as usual.
  if (auto refusal = TWVersionHealth(engine_).refusalFor(request.key, version)) {
    reject(cachingId, "Caching operation was refused: " + *refusal);
    return;
  }

  // A check for this version is already pending: its answer starts the download, so the request
  // needs nothing more.
  if (checkingVersion_ == version) {
    cacheLogWarning(engine_.logger(), "Resuming caching operation for version: " + version);
    return;
  }
  // A request for another version supersedes the check of this one.
  checkingVersion_.reset();
  if (auto ongoing = engine_.ongoingCacheResources()) {
    // A frame for the same version that has not failed is resumed, and the status is raised to
    // Downloading only from Idle. A failed one falls through, and beginDownload reuses it, since
    // getCacheFrameForVersion finds it again. A frame for another version has its jobs cancelled
    // and is dropped.
    if (ongoing->versionToken() == version) {
      if (ongoing->status() != TWFrameStatus::Failed) {
        if (engine_.currentStatus() == TWCacheStatus::Idle)
          engine_.changeCacheStatus(TWCacheStatus::Downloading);
        cacheLogWarning(engine_.logger(), "Resuming caching operation for version: " + version);
        return;
      }
      cacheLogWarning(engine_.logger(),
                      "startCachingId: " + cachingId + " - Recovering cache frame for version: " + version);
    } else {
      ongoing->cancelDownload();
      engine_.setOngoingCacheResources(nullptr);
    }
  }

  const auto policy = engine_.updatePolicy();
  // A signed version is cached from the lists of its signed manifest, whatever the page passes:
  // those are checked once the manifest is read.
  if (!policy.publicKey) {
    // Without a signing key the page's lists are used as given, so they must be non-empty and
    // sound. With a key, takeSignedVersion replaces them with the signed manifest's lists and
    // checks those.
    if (resources.empty() || urlMappings.empty()) {
      reject(cachingId, kRejectedMessage);
      return;
    }
    // The lists come from the server through the page: a URL that is not a plain server path would
    // name another host or climb out of the application's tree.
    if (auto invalid = findInvalidResourceURL(resources, urlMappings, urlMappingsNoCache)) {
      reject(cachingId, "Caching operation was rejected: resource url " + *invalid + " is not valid");
      return;
    }
  }
  // These texts are stored in the manifest, which cannot hold a NUL: a model holding one could never
  // be saved again.
  for (const std::string* text : {&hostname, &application, &version}) {
    if (text->find('\0') != std::string::npos) {
      reject(cachingId,
             "Caching operation was rejected: hostname, application and version must not "
             "contain a NUL character");
      return;
    }
  }

  // The manifest is read first when free space must be checked or a signature is required; that
  // path is asynchronous. Otherwise the download starts here, under the lock, with no digests and
  // no patch plan.
  if (policy.checkFreeSpace || policy.publicKey) {
    checkManifestThenDownload(std::move(request));
  } else {
    beginDownload(request, std::nullopt, {});
  }
}

// Sends the version-tokens header and drops the offline flag that fetch reports.
void TWCacheVersionController::fetchForCheck(
    const CachingRequest& request, const std::string& path,
    std::function<void(std::optional<ManifestCopy>, std::string)> done) {
  HTTPHeaders headers;
  // The frame does not exist yet: the running version stands for both of its earlier tokens.
  headers[kVersionTokensHeader] = versionTokensHeaderValue(request.running, request.running, request.version);
  fetch(request.hostname, path, std::move(headers),
        [done = std::move(done)](std::optional<ManifestCopy> copy, std::string failure, bool) {
          done(std::move(copy), std::move(failure));
        });
}

void TWCacheVersionController::fetch(
    const std::string& hostname, const std::string& path, HTTPHeaders headers,
    std::function<void(std::optional<ManifestCopy>, std::string, bool)> done) {
  URLRequest get;
  get.url = "https://" + hostname + path;
  get.headers = std::move(headers);
  auto task = engine_.downloadSession()->dataTask(
      get, [done = std::move(done)](std::string body, std::optional<HTTPURLResponse> response,
                                    std::optional<URLError> error) {
        if (error || !response || response->statusCode != 200) {
          done(std::nullopt, downloadFailureReason(response, error), !response);
        } else {
          done(ManifestCopy{std::move(body), contentTypeOf(response)}, {}, false);
        }
      });
  task->resume();
}

// Reads the newest manifest.json, then its .sig with the same timestamp query, and hands both to
// verifiedNewestManifest. A failed manifest read completes at once with the offline flag. The
// signature fetch goes through weakThis, so it is made only while the controller is still alive.
void TWCacheVersionController::readNewestSignedManifest(const std::string& hostname,
                                                        const std::string& application,
                                                        SignedManifestCompletion completion) {
  const auto keys = engine_.updatePolicy().publicKeys();
  // Past any cache between the app and its server: the newest manifest and the signature made for it.
  const std::string query = "?_ts=" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count());
  const std::string manifestPath = "/" + application + "/manifest.json";
  const WeakPtr<TWCacheVersionController> weakThis = weakFactory_.weakPtr();
  fetch(hostname, manifestPath + query, {},
        [weakThis, hostname, manifestPath, query, keys, completion = std::move(completion)](
            std::optional<ManifestCopy> manifest, std::string failure, bool offline) mutable {
          if (!manifest) {
            completion(TWServerManifest{std::nullopt, "the manifest could not be read: " + failure, offline});
            return;
          }
          weakThis.withOwner([&](TWCacheVersionController& controller) {
            controller.fetch(
                hostname, manifestPath + ".sig" + query, {},
                [keys, manifest = std::move(*manifest), completion = std::move(completion)](
                    std::optional<ManifestCopy> signature, std::string why, bool unreachable) {
                  completion(verifiedNewestManifest(keys, manifest.bytes, signature, why, unreachable));
                });
          });
        });
}

// Checks in order: the manifest must parse, the signature must have arrived, and the signature
// must verify for the parsed version. The offline flag is carried only when the signature is
// missing. Success returns the bytes with an empty failure.
TWServerManifest TWCacheVersionController::verifiedNewestManifest(
    const std::vector<std::string>& keys, const std::string& bytes,
    const std::optional<ManifestCopy>& signature, const std::string& signatureFailure, bool offline) {
  Result<TWVersionManifest> parsed = TWVersionManifest::parse(bytes);
  if (!parsed.isOk())
    return {std::nullopt, "the server's manifest is not usable: " + parsed.status().message()};
  const std::string& version = parsed.value().versionToken;
  if (!signature) {
    return {std::nullopt,
            "version " + version + " is not signed (manifest.json.sig: " + signatureFailure + ")", offline};
  }
  if (auto refusal = TWManifestSignature::signatureRefusal(keys, bytes, signature->bytes, version)) {
    return {std::nullopt, *refusal};
  }
  return {bytes, {}};
}

// Looks for this version's manifest on the device: in the version's frame, or in the pre-bundle
// frame when its token matches. The entry must be a real file, not an alias, that is cached or
// pre-bundled, and its bytes must pass the corruption check. Any miss gives nullopt, so the caller
// fetches from the server.
std::optional<TWCacheVersionController::ManifestCopy> TWCacheVersionController::heldManifest(
    const CachingRequest& request) {
  Lock lock(engine_.context()->modelLock());
  auto applicationCache = engine_.applicationEntries().objectForKey(request.key);
  if (!applicationCache) return std::nullopt;
  auto frame = applicationCache->getCacheFrameForVersion(request.version);
  if (!frame) {
    frame = applicationCache->getPreBundleFrame();
    if (!frame || frame->versionToken() != request.version) return std::nullopt;
  }
  TWCacheEntryPtr entry = frame->getResourceForUrl(manifestURL(request));
  if (!entry || entry->resourceMapping || (entry->status != TWResourceStatus::Cached && !entry->preBundled)) {
    return std::nullopt;
  }
  std::optional<std::string> bytes = readWholeFile(engine_.getLocalFilePath(*entry));
  if (!bytes || TWResourceVerifier::isResourceContentCorrupted(*entry, *bytes)) return std::nullopt;
  return ManifestCopy{std::move(*bytes), entry->mimeType};
}

void TWCacheVersionController::checkManifestThenDownload(CachingRequest request) {
  checkingVersion_ = request.version;
  // Each check gets a new number; finishManifestCheck drops answers whose number is no longer the
  // latest.
  const uint64_t generation = ++checkGeneration_;
  const bool signedOnly = engine_.updatePolicy().publicKey.has_value();
  // What the device holds needs no second fetch; a signed version's manifest is always the
  // server's, with its signature.
  if (!signedOnly) {
    // Answers at once, on the calling thread, without the hop to the work queue.
    if (auto held = heldManifest(request)) {
      finishManifestCheck(generation, request, ManifestAnswers{std::move(held), {}, std::nullopt, {}});
      return;
    }
  }
  const WeakPtr<TWCacheVersionController> weakThis = weakFactory_.weakPtr();
  // Off the session's queue: the download that follows may copy files from the bundle first.
  auto finish = [weakThis, generation, request](ManifestAnswers answers) {
    weakThis.withOwner([&](TWCacheVersionController& controller) {
      controller.workQueue_->async([weakThis, generation, request, answers = std::move(answers)] {
        weakThis.withOwner([&](TWCacheVersionController& alive) {
          alive.finishManifestCheck(generation, request, answers);
        });
      });
    });
  };
  fetchForCheck(
      request, manifestURL(request),
      [weakThis, request, signedOnly, finish](std::optional<ManifestCopy> manifest, std::string failure) {
        ManifestAnswers answers{std::move(manifest), std::move(failure), std::nullopt, {}};
        // Without a key, or when the manifest could not be read, no signature is fetched and the
        // answers go on with whatever failure text they hold.
        if (!signedOnly || !answers.manifest) {
          finish(std::move(answers));
          return;
        }
        weakThis.withOwner([&](TWCacheVersionController& controller) {
          controller.fetchForCheck(
              request, signatureURL(request),
              [finish, answers](std::optional<ManifestCopy> signature, std::string why) mutable {
                if (signature) answers.signature = std::move(signature->bytes);
                // Stored even on success, where it is empty; checkSignature quotes it only when
                // the signature is missing.
                answers.signatureFailure = std::move(why);
                finish(std::move(answers));
              });
        });
      });
}

// Runs under the model lock once the check's answers are in. It parses the manifest and makes sure
// it is the requested version's. Then it either verifies and takes a signed version, or downloads
// an unsigned one after an optional free-space check.
void TWCacheVersionController::finishManifestCheck(uint64_t generation, const CachingRequest& request,
                                                   const ManifestAnswers& answers) {
  Lock lock(engine_.context()->modelLock());
  if (generation != checkGeneration_ || checkingVersion_ != request.version) return;  // superseded
  // Cleared here, so a later startCaching for the same version starts a fresh check instead of
  // counting as a resume.
  checkingVersion_.reset();
  const auto policy = engine_.updatePolicy();
  std::optional<TWVersionManifest> parsed;
  std::string problem = answers.manifestFailure;
  if (answers.manifest) {
    Result<TWVersionManifest> read = TWVersionManifest::parse(answers.manifest->bytes);
    if (read.isOk()) {
      parsed = std::move(read).value();
    } else {
      problem = read.status().message();
    }
  }
  // A manifest that parses but names another version is treated as unread, with the reason kept
  // for the logs and refusals.
  if (parsed && parsed->versionToken != request.version) {
    problem = "it is the manifest of version " + parsed->versionToken;
    parsed.reset();
  }
  if (policy.publicKey) {
    // checkSignature refuses whenever parsed is empty, so parsed is set when takeSignedVersion is
    // reached.
    if (auto refusal = checkSignature(request, answers, parsed, problem, policy.publicKeys())) {
      refuse(request, *refusal);
      return;
    }
    takeSignedVersion(request, answers, *parsed);
    return;
  }
  if (!parsed) {
    // Nothing to check against: the download goes on as it always did.
    cacheLogWarning(engine_.logger(), "startCachingId: " + request.cachingId + " - The manifest of version " +
                                          request.version + " could not be read (" + problem +
                                          "): free space is not checked");
    beginDownload(request, std::nullopt, {});
    return;
  }
  if (policy.checkFreeSpace) {
    if (auto refusal = checkFreeSpace(request, *parsed)) {
      refuse(request, *refusal);
      return;
    }
  }
  // The manifest copy goes along so beginDownload stores it instead of fetching it again. No
  // digests are passed, because unsigned files are not hash-checked.
  beginDownload(request, answers.manifest, {}, &*parsed);
}

void TWCacheVersionController::takeSignedVersion(const CachingRequest& asked, const ManifestAnswers& answers,
                                                 const TWVersionManifest& manifest) {
  // The version is exactly what was signed: its lists come from the signed manifest, not the page.
  CachingRequest request = asked;
  // Parsed with exceptions turned off, so bytes that are not JSON give a value getManifestInfo can
  // reject instead of a throw.
  const Json document = Json::parse(answers.manifest->bytes, nullptr, false);
  const auto signedLists = TWManifestParser::sharedInstance().getManifestInfo(&document);
  const std::string& version = request.version;
  if (!signedLists || signedLists->urlVersions().empty()) {
    refuse(request, "the signed manifest of version " + version + " lists no files");
    return;
  }
  request.resources = signedLists->urlVersions();
  request.urlMappings = signedLists->urlMappings();
  request.urlMappingsNoCache = signedLists->urlMappingsNoCache();
  // A mismatch is only logged: the signed lists win either way.
  if (!sameLists(asked, request)) {
    cacheLogWarning(engine_.logger(),
                    "startCachingId: " + request.cachingId +
                        " - The lists the page passed are not those of the signed manifest of "
                        "version " +
                        version + ": the signed lists are cached");
  }
  if (auto invalid =
          findInvalidResourceURL(request.resources, request.urlMappings, request.urlMappingsNoCache)) {
    refuse(request, "the signed manifest of version " + version + " lists " + *invalid +
                        ", which is not a path of the app's server");
    return;
  }
  // Every file is checked against the SHA-256 signed for it before it counts as held.
  for (const auto& url : request.resources) {
    if (url != manifestURL(request) && !manifest.urlSha256.count(TWVersionManifest::pathOf(url))) {
      refuse(request, "the signed manifest of version " + version + " gives no SHA-256 for " + url);
      return;
    }
  }
  auto applicationCache = applicationCacheFor(request.hostname, request.application, request.key);
  // Refused when the manifest's sequence falls below the newest signed release already recorded
  // for the application.
  if (auto refusal =
          TWManifestSignature::sequenceRefusal(manifest, applicationCache->updateState().newestSigned)) {
    refuse(request, *refusal);
    return;
  }
  if (engine_.updatePolicy().checkFreeSpace) {
    if (auto refusal = checkFreeSpace(request, manifest)) {
      refuse(request, *refusal);
      return;
    }
  }
  // The floor is raised once the signature, lists, sequence and free space pass, before any file
  // is fetched.
  recordSignedRelease(*applicationCache, manifest);
  TWVersionManifest::Digests digests = manifest.urlSha256;
  // The manifest itself is the one whose signature was checked.
  digests[TWVersionManifest::pathOf(manifestURL(request))] = sha256Hex(answers.manifest->bytes);
  beginDownload(request, answers.manifest, digests, &manifest);
}

// Resources are compared as sets, so order and duplicates do not count. The mappings must match
// exactly, and an absent no-cache map equals an empty one.
bool TWCacheVersionController::sameLists(const CachingRequest& a, const CachingRequest& b) {
  const std::set<std::string> listedA(a.resources.begin(), a.resources.end());
  const std::set<std::string> listedB(b.resources.begin(), b.resources.end());
  return listedA == listedB && a.urlMappings == b.urlMappings &&
         a.urlMappingsNoCache.value_or(URLMappings{}) == b.urlMappingsNoCache.value_or(URLMappings{});
}

void TWCacheVersionController::recordSignedRelease(TWApplicationCache& applicationCache,
                                                   const TWVersionManifest& manifest) {
  // A version without a sequence (published before sequences were recorded) raises no floor.
  auto& newest = applicationCache.updateState().newestSigned;
  // Example: newest sequence 7 and a manifest of 7 change nothing; a manifest of 8 becomes the new
  // floor and the cache manifest is written.
  if (!manifest.sequence || (newest && newest->sequence >= *manifest.sequence)) return;
  newest = TWSignedRelease{manifest.versionToken, *manifest.sequence};
  try {
    engine_.writeCacheManifest();
  } catch (const FileNotWriteException& e) {
    cacheLogError(engine_.logger(),
                  std::string("Failed to serialize cache while taking a signed version: ") + e.what());
  }
}

// Checks in a fixed order and returns the first refusal text. The keys must be usable, the
// manifest must have been read, and a signature must have arrived. The signature must verify over
// the raw bytes, and only then must the manifest have parsed. nullopt means the version may be
// taken.
std::optional<std::string> TWCacheVersionController::checkSignature(
    const CachingRequest& request, const ManifestAnswers& answers,
    const std::optional<TWVersionManifest>& parsed, const std::string& problem,
    const std::vector<std::string>& publicKeys) {
  const std::string& version = request.version;
  if (auto refusal = TWManifestSignature::keysRefusal(publicKeys)) return refusal;
  if (!answers.manifest) return "the manifest of version " + version + " could not be read (" + problem + ")";
  if (!answers.signature) {
    return "version " + version + " is not signed (" + signatureURL(request) + ": " +
           answers.signatureFailure + ")";
  }
  if (auto refusal = TWManifestSignature::signatureRefusal(publicKeys, answers.manifest->bytes,
                                                           *answers.signature, version)) {
    return refusal;
  }
  if (!parsed) return "the signed manifest of version " + version + " is not usable: " + problem;
  return std::nullopt;
}

// Counts the bytes of listed files that are not already cached, either in the frame downloaded for
// this version or in the application's pool. An unknown free space means no refusal; files without
// a size are logged and left out. The margin comes from the update policy.
std::optional<std::string> TWCacheVersionController::checkFreeSpace(const CachingRequest& request,
                                                                    const TWVersionManifest& manifest) {
  auto applicationCache = engine_.applicationEntries().objectForKey(request.key);
  auto frame = applicationCache ? applicationCache->getDownloadedFrameForVersion(request.version) : nullptr;
  const auto pool = applicationCache ? applicationCache->getCacheEntries() : TWCacheEntryMap{};
  const auto need = TWFreeSpaceCheck::bytesToFetch(request.resources, manifest, [&](const std::string& url) {
    TWCacheEntryPtr entry = frame ? frame->getResourceForUrl(url) : nullptr;
    if (!entry) {
      auto pooled = pool.find(url);
      if (pooled != pool.end()) entry = pooled->second;
    }
    return entry && entry->status == TWResourceStatus::Cached;
  });
  const auto available = availableDiskSpace(engine_.cacheDirectory());
  if (!available) {
    cacheLogWarning(engine_.logger(), "The free space of " + engine_.cacheDirectory().string() +
                                          " is not known: it is not checked");
    return std::nullopt;
  }
  if (need.unknownSizes > 0) {
    cacheLogWarning(engine_.logger(), "The manifest of version " + request.version + " gives no size for " +
                                          std::to_string(need.unknownSizes) + " files: they are not counted");
  }
  return TWFreeSpaceCheck::refusal(request.version, need, *available,
                                   engine_.updatePolicy().freeSpaceMarginBytes);
}

// Unlike reject, records the refused outcome and reason on the application's update state and
// writes the cache manifest. A write failure is only logged before the page hears of the refusal.
void TWCacheVersionController::refuse(const CachingRequest& request, const std::string& reason) {
  // The reason stays with the application, for whoever looks at the cache later.
  auto applicationCache = applicationCacheFor(request.hostname, request.application, request.key);
  applicationCache->updateState().recordOutcome(request.version, TWUpdateState::kResultRefused, reason);
  try {
    engine_.writeCacheManifest();
  } catch (const FileNotWriteException& e) {
    cacheLogError(engine_.logger(),
                  std::string("Failed to serialize cache while refusing a version: ") + e.what());
  }
  reject(request.cachingId, "Caching operation was refused: " + reason);
}

// The version is the query, so each version's manifest is a separate entry. Example: application
// "shop", version "42" gives "/shop/manifest.json?42".
std::string TWCacheVersionController::manifestURL(const CachingRequest& request) {
  return "/" + request.application + "/manifest.json?" + request.version;
}

std::string TWCacheVersionController::signatureURL(const CachingRequest& request) {
  return "/" + request.application + "/manifest.json.sig?" + request.version;
}

// Creates or reuses the version's frame and fills it from the pool and the pre-bundle. It stores
// the already-read manifest, sets digests and the patch plan, and binds the callbacks. Then it
// makes the frame ongoing, records it in the cache manifest, sets the retry budget and starts the
// download.
void TWCacheVersionController::beginDownload(const CachingRequest& request,
                                             const std::optional<ManifestCopy>& manifest,
                                             const TWVersionManifest::Digests& digests,
                                             const TWVersionManifest* parsed) {
  const std::string& cachingId = request.cachingId;
  const std::string& version = request.version;
  const std::string& running = request.running;
  try {
    auto applicationCache = applicationCacheFor(request.hostname, request.application, request.key);
    engine_.createCacheDirectoryForApplication(request.key);
    engine_.applyOptions(request.options ? &*request.options : nullptr);

    auto frame = applicationCache->getCacheFrameForVersion(version);
    // A frame built from the pre-bundle for this version is not downloaded into: a new frame is
    // made and added. An existing downloaded frame, such as a failed one being recovered, is
    // reused with its entries.
    const bool fresh = !frame || frame->preBundle();
    if (fresh) {
      frame = TWCacheResources::create(engine_.context(), request.hostname, request.application, version,
                                       false, engine_.getDownloadSessionBlock());
      frame->setVersionTokenBeforeCreation(running);
      cacheLogWarning(engine_.logger(),
                      "startCachingId: " + cachingId + " - Version token before creation: " + running);
    }
    // A signed version's frame begun from lists a page passed (before such versions were cached from
    // their own lists) is completed with the signed ones.
    if (fresh || (!digests.empty() && lacksListedEntries(*frame, request))) {
      const auto pool = applicationCache->getCacheEntries();
      auto preBundleFrame = applicationCache->getPreBundleFrame();
      frame->populateCacheEntriesForResourcePool(
          &pool, preBundleFrame ? &preBundleFrame->cacheEntries() : nullptr, &request.resources,
          &request.urlMappings, request.urlMappingsNoCache ? &*request.urlMappingsNoCache : nullptr);
    }
    if (fresh) applicationCache->addCacheFrame(frame);
    // The manifest read for the checks is the version's own: stored now, it is not fetched twice.
    if (manifest) storeManifestCopy(*frame, manifestURL(request), *manifest);
    // An empty map clears any expectations, so an unsigned version's files are not hash-checked.
    frame->setExpectedSha256(digests);
    if (parsed) frame->setPatchPlan(TWPatchPlan::forVersion(*applicationCache, *parsed));
    // Bound again on every call, so a reused frame reports under this request's caching id.
    bindCallbacks(frame, applicationCache, cachingId, version);
    engine_.setOngoingCacheResources(frame);
    // Recorded before the first byte: a download cut short by a kill is found, and resumed, at the
    // next start, and its files are known for what they are.
    try {
      engine_.writeCacheManifest();
    } catch (const FileNotWriteException& e) {
      cacheLogError(engine_.logger(), std::string("Failed to record the version being cached: ") + e.what());
    }

    engine_.changeCacheStatus(TWCacheStatus::Downloading);
    // Comes after the status change and before startDownload, so the first failure already sees
    // the budget.
    frame->setMaxNumberOfRetries(calculateMaxNumberOfRetries(request.resources.size()));
    frame->setVersionTokenBeforeDownloading(running);
    cacheLogWarning(engine_.logger(),
                    "startCachingId: " + cachingId + " - Version token before downloading: " + running);
    frame->startDownload();
  } catch (const std::exception& error) {
    cacheLogError(engine_.logger(), "startCachingId: " + cachingId +
                                        " - Failed to download resources for application version " + version +
                                        ": " + error.what());
  }
}

// True when any listed resource, or any alias of either mapping, has no entry in the frame.
// Mapping targets are not looked up.
bool TWCacheVersionController::lacksListedEntries(const TWCacheResources& frame,
                                                  const CachingRequest& request) {
  for (const auto& url : request.resources) {
    if (!frame.getResourceForUrl(url)) return true;
  }
  for (const URLMappings* mappings :
       {&request.urlMappings, request.urlMappingsNoCache ? &*request.urlMappingsNoCache : nullptr}) {
    if (mappings == nullptr) continue;
    for (const auto& [alias, target] : *mappings) {
      if (!frame.getResourceForUrl(alias)) return true;
    }
  }
  return false;
}

// Writes the manifest bytes to the entry's cache file and marks the entry Cached, so the download
// skips it. Nothing is done for a missing entry, an alias, or one already cached.
void TWCacheVersionController::storeManifestCopy(TWCacheResources& frame, const std::string& url,
                                                 const ManifestCopy& manifest) {
  TWCacheEntryPtr entry = frame.getResourceForUrl(url);
  if (!entry || entry->resourceMapping || entry->status == TWResourceStatus::Cached) return;
  TWResourceVerifier::processContentType(manifest.contentType, *entry);
  // A pre-bundled entry's name is its bundle path, so it gets a cache file name, and it stops
  // counting as pre-bundled once the file is in the cache.
  if (!entry->fileName || entry->preBundled) entry->fileName = frame.getFileNameForURL(url, false);
  entry->preBundled = false;
  const std::filesystem::path path = engine_.getLocalFilePath(*entry);
  Status written;
  // The checks run in order: no path, bytes that fail the entry's checks, then a failed atomic
  // write. Only the last sets written to an error, so only that case adds a message to the log
  // line.
  if (path.empty() || TWResourceVerifier::isResourceContentCorrupted(*entry, manifest.bytes) ||
      !(written = writeFileAtomically(path, manifest.bytes)).isOk()) {
    // Left to the download, which fetches it and reports what goes wrong.
    cacheLogDebug(engine_.logger(), "The manifest " + url + " is left to the download" +
                                        (written.isOk() ? std::string() : ": " + written.message()));
    return;
  }
  entry->status = TWResourceStatus::Cached;
}

void TWCacheVersionController::bindCallbacks(const std::shared_ptr<TWCacheResources>& frame,
                                             const std::shared_ptr<TWApplicationCache>& applicationCache,
                                             const std::string& cachingId, const std::string& version) {
  // The frame holds these callbacks, so a strong capture would keep the frame alive through its
  // own callbacks.
  std::weak_ptr<TWCacheResources> weakFrame = frame;
  frame->setOnProgressHandler(
      [this, weakFrame, applicationCache](int64_t initial, int64_t processed, int64_t total) {
        onProgress(weakFrame, applicationCache, initial, processed, total);
      },
      [this, weakFrame, applicationCache](const std::string& message) {
        onError(weakFrame, applicationCache, message);
      },
      [this, weakFrame, applicationCache, cachingId, version](bool success) {
        onFinish(weakFrame, applicationCache, cachingId, version, success);
      });
}

// Callbacks of a frame that is no longer the engine's ongoing one, or that is already destroyed,
// are ignored. An expired weak pointer locks to null, which never equals a set ongoing frame.
bool TWCacheVersionController::isOngoing(const std::weak_ptr<TWCacheResources>& frame) const {
  auto ongoing = engine_.ongoingCacheResources();
  return ongoing && ongoing == frame.lock();
}

void TWCacheVersionController::onProgress(const std::weak_ptr<TWCacheResources>& frame,
                                          const std::shared_ptr<TWApplicationCache>& applicationCache,
                                          int64_t initial, int64_t processed, int64_t total) {
  Lock lock(engine_.context()->modelLock());
  if (engine_.currentStatus() != TWCacheStatus::Downloading || !isOngoing(frame)) return;
  if (auto listener = engine_.delegate()) listener->fireOnProgressEvent(processed, total);
  // A checkpoint is made at the halfway mark of the resources left to process. Example: initial 10
  // and total 110 give half 50, so processed 60 checkpoints. Processed 110 is not below total, and
  // processed 10 is not above initial, so neither checkpoints.
  if (initial < processed && processed < total) {
    const auto half = static_cast<int64_t>(std::floor(static_cast<double>(total - initial) * 0.5));
    if (half > 0 && (processed - initial) % half == 0)
      engine_.createCheckPointForApplicationCache(applicationCache);
  }
}

// On an abort: error then finish go to the page, and the frame is marked failed with the outcome
// recorded. The application is checkpointed and the ongoing frame cleared, so a later request for
// this version builds the download again.
void TWCacheVersionController::onError(const std::weak_ptr<TWCacheResources>& frame,
                                       const std::shared_ptr<TWApplicationCache>& applicationCache,
                                       const std::string& message) {
  Lock lock(engine_.context()->modelLock());
  if (engine_.currentStatus() != TWCacheStatus::Downloading || !isOngoing(frame)) return;
  if (auto listener = engine_.delegate()) {
    listener->fireOnErrorEvent(message);
    listener->fireOnFinishEvent();
  }
  // Idle when an application is current, Uncached when none is.
  engine_.changeCacheStatus(engine_.currentApplication() ? TWCacheStatus::Idle : TWCacheStatus::Uncached);
  auto ongoing = engine_.ongoingCacheResources();
  if (ongoing) ongoing->setStatus(TWFrameStatus::Failed);
  if (ongoing && ongoing->versionToken()) {
    applicationCache->updateState().recordOutcome(*ongoing->versionToken(), TWUpdateState::kResultFailed,
                                                  message);
  }
  engine_.createCheckPointForApplicationCache(applicationCache);
  engine_.setOngoingCacheResources(nullptr);
}

void TWCacheVersionController::onFinish(const std::weak_ptr<TWCacheResources>& frame,
                                        const std::shared_ptr<TWApplicationCache>& applicationCache,
                                        const std::string& cachingId, const std::string& version,
                                        bool success) {
  Lock lock(engine_.context()->modelLock());
  auto listener = engine_.delegate();
  // Without a listener, or once the status has left Downloading, nothing at all is done: no swap,
  // no status change.
  if (engine_.currentStatus() != TWCacheStatus::Downloading || !listener || !isOngoing(frame)) return;
  if (success) {
    engine_.changeCacheStatus(TWCacheStatus::UpdateReady);
    // Status goes to UpdateReady before the swap. A failed swap adds an error event, and finish is
    // fired either way.
    if (!engine_.swapCache()) listener->fireOnErrorEvent("Inconsistency on cache version");
  } else {
    // Every resource was processed but some failed without using up the budget: nothing was
    // swapped in, so the page hears of it instead of a bare finish. The frame stays ongoing and
    // failed, so the next request for this version recovers it.
    const std::string message = "Caching operation finished with failures for version " + version;
    listener->fireOnErrorEvent(message);
    applicationCache->updateState().recordOutcome(version, TWUpdateState::kResultFailed, message);
    engine_.createCheckPointForApplicationCache(applicationCache);
    engine_.changeCacheStatus(engine_.currentApplication() ? TWCacheStatus::Idle : TWCacheStatus::Uncached);
  }
  cacheLogWarning(engine_.logger(), "startCachingId: " + cachingId +
                                        " - startCaching finished for version: " +
                                        (version.empty() ? std::string("n/a") : version));
  listener->fireOnFinishEvent();
}

// Acts only when the named application is the current one. If the requested version is already
// current, markForDeletion is called. Any other version is not switched to: the page gets an
// exception, or without a listener the message is logged.
void TWCacheVersionController::switchToVersion(const std::string& hostname, const std::string& application,
                                               const std::string& version) {
  cacheLogWarning(engine_.logger(), "switchToVersion version: " + version);
  const std::string key = TWNativeCache::keyForHostname(hostname, application);
  Lock lock(engine_.context()->modelLock());
  auto current = engine_.currentApplicationCache();
  if (engine_.currentApplication() != key || !current) {
    cacheLogError(engine_.logger(),
                  "Unable to switch version: app https://" + hostname + "/" + application + " not found");
    return;
  }
  if (current->getCurrentCacheVersion() == version) {
    engine_.markForDeletion();
    return;
  }
  const std::string message = "Failed to switch to cache version " + version;
  if (auto listener = engine_.delegate()) {
    listener->throwException(message);
  } else {
    cacheLogError(engine_.logger(), message);
  }
}

// Makes the named application current and makes sure its application cache exists.
void TWCacheVersionController::setCurrentApplication(const std::string& hostname,
                                                     const std::string& application) {
  const std::string key = TWNativeCache::keyForHostname(hostname, application);
  Lock lock(engine_.context()->modelLock());
  engine_.setCurrentApplicationKey(key);
  applicationCacheFor(hostname, application, key);
}

// Builds the pre-bundle frame from the bundle's lists for the current application, taking
// already-held files from the pool, and sets the status to Idle. Without a current application, an
// application cache, resources or mappings, it only logs.
void TWCacheVersionController::bootstrapCache(const std::string& version, const URLList& resources,
                                              const URLMappings& urlMappings,
                                              const URLMappings& urlMappingsNoCache) {
  Lock lock(engine_.context()->modelLock());
  const auto key = engine_.currentApplication();
  if (!key) {
    cacheLogError(engine_.logger(), "Invalid application key");
    return;
  }
  auto applicationCache = engine_.applicationEntries().objectForKey(*key);
  if (!applicationCache) {
    cacheLogError(engine_.logger(),
                  "Failed to bootstrap application cache: No application cache available for key " + *key);
    return;
  }
  if (resources.empty() || urlMappings.empty()) {
    cacheLogError(
        engine_.logger(),
        "Failed to bootstrap application cache: resource list and url mappings dictionary are not valid");
    return;
  }
  auto frame = TWCacheResources::create(engine_.context(), applicationCache->hostname(),
                                        applicationCache->application(), version, true,
                                        [] { return std::shared_ptr<URLSession>(); });
  frame->setVersionTokenBeforeCreation(getRunningVersionToken());
  const auto pool = applicationCache->getCacheEntries();
  frame->populateCacheEntriesForResourcePool(&pool, nullptr, &resources, &urlMappings, &urlMappingsNoCache);
  applicationCache->addPreBundleFrame(frame);
  engine_.changeCacheStatus(TWCacheStatus::Idle);
}

}  // namespace tw
