#include "cache/TWCacheRequestHandler.h"

#include "cache/TWApplicationCache.h"
#include "cache/TWCacheLogging.h"
#include "cache/TWCacheLookupKey.h"
#include "cache/TWCacheResources.h"
#include "cache/TWNativeCache.h"
#include "cache/TWRepairDownload.h"
#include "cache/TWResourceVerifier.h"
#include "cache/TWVersionTokensHeader.h"
#include "platform/AtomicFile.h"
#include "platform/Xxh3Hasher.h"
#include "platform/net/URLSession.h"

namespace tw {

namespace {

using Lock = std::lock_guard<TWModelLock>;
// What a page request only reads is read under a Reader: a manifest write then holds it up no longer.
using Reader = TWModelLock::Reader;
using Completion = TWCacheEngineProtocol::ResponseCompletion;

bool needsMimeTypeHealing(const TWCacheEntry& entry) {
  if (!entry.mimeType || entry.mimeType->empty()) return true;
  // A type the table did not know when the entry was made ("*/*") that it knows now: the shell's
  // table grew, or the app's mimetypes.manifest names it.
  return *entry.mimeType == "*/*" && TWCacheEntry::mimeTypeForUrl(entry.urlText()) != "*/*";
}

}  // namespace

// What one answer needs to know about its entry, taken under the model lock once.
struct TWCacheRequestHandler::ServedEntry {
  std::string key;
  std::string url;  // the request's URL: every answer carries it
  TWCacheEntryPtr entry;
  std::string entryUrl;
  std::string mimeType;
  bool noCache = false;
  bool preBundled = false;

  // Takes what the answer needs from the entry; the caller may read the model.
  void describeEntry() {
    entryUrl = entry->urlText();
    mimeType = entry->mimeType.value_or("*/*");
    noCache = entry->noCache;
    preBundled = entry->preBundled;
  }

  TWWebResponse answer(std::string content) const {
    return TWWebResponse::make(url, 200, mimeType, std::move(content));
  }
  TWWebResponse notFound() const { return TWWebResponse::make(url, 404, mimeType, std::nullopt); }
};

TWCacheRequestHandler::TWCacheRequestHandler(TWNativeCache& engine, NetworkAvailability networkAvailable)
    : engine_(engine), networkAvailable_(std::move(networkAvailable)) {}

TWCacheRequestHandler::~TWCacheRequestHandler() = default;

bool TWCacheRequestHandler::interceptRequest(const std::string& url) {
  return getCacheEntry(TWCacheLookupKey::forURL(url, TWCacheLookupKey::TrailingSlash::Keep)) != nullptr;
}

TWCacheEntryPtr TWCacheRequestHandler::getCacheEntry(const std::string& key) const {
  Reader reader(engine_.context()->modelLock());
  auto applicationCache = engine_.currentApplicationCache();
  return applicationCache ? lookUp(*applicationCache, key) : nullptr;
}

TWCacheEntryPtr TWCacheRequestHandler::lookUp(const TWApplicationCache& applicationCache,
                                              const std::string& key) const {
  // A signed app answers only from the version it runs: an earlier version's file is not part of
  // what the publisher signed last.
  return engine_.servesSignedVersionsOnly() ? applicationCache.getRunningVersionEntryForURL(key)
                                            : applicationCache.getCacheEntryForURL(key);
}

void TWCacheRequestHandler::healingEntry(const std::string& key) {
  Lock lock(engine_.context()->modelLock());
  if (auto applicationCache = engine_.currentApplicationCache()) applicationCache->healingCacheEntry(key);
  engine_.serializeCacheHealed();
}

URLRequest TWCacheRequestHandler::cloneRequestWithDefaultHeaders(const URLRequest& request) const {
  URLRequest clone = request;
  std::string tokens = "n/a";
  {
    Reader reader(engine_.context()->modelLock());
    auto applicationCache = engine_.currentApplicationCache();
    auto running = applicationCache ? applicationCache->getCurrentRunningFrame() : nullptr;
    if (running) tokens = running->getVersionTokensAsString();
  }
  clone.headers[kVersionTokensHeader] = tokens;
  clone.protocolMarks.insert(kTWInterceptionHandledMark);
  return clone;
}

TWCacheEntryPtr TWCacheRequestHandler::preBundleResource(const TWCacheEntry& entry,
                                                         const TWApplicationCache& applicationCache) const {
  auto preBundle = applicationCache.getPreBundleFrame();
  if (!preBundle || !entry.url) return nullptr;
  return preBundle->getResourceForUrl(*entry.url);
}

bool TWCacheRequestHandler::copyResourceFromPreBundle(const TWCacheEntryPtr& entry,
                                                      const TWApplicationCache& applicationCache) {
  Lock lock(engine_.context()->modelLock());
  auto running = applicationCache.getCurrentRunningFrame();
  if (!running || !entry->url) return false;
  auto bundleName = running->getFileNameForURL(*entry->url, true);
  if (!bundleName) return false;
  // The copy lands where the entry's own file belongs: both names come from the same key and url.
  const auto keptFileName = entry->fileName;
  entry->fileName = *bundleName;
  entry->preBundled = true;
  bool copied = false;
  switch (running->copyPreBundleResource(entry)) {
    case TWPreBundleCopy::Copied:
      copied = true;
      break;
    case TWPreBundleCopy::NotCopied:
    case TWPreBundleCopy::DownloadAborted:
      break;
  }
  entry->fileName = keptFileName;
  entry->preBundled = false;
  return copied;
}

bool TWCacheRequestHandler::isNetworkAvailable() const { return networkAvailable_ && networkAvailable_(); }

std::optional<std::string> TWCacheRequestHandler::readVerifiedFile(const TWCacheEntryPtr& entry) const {
  std::filesystem::path path;
  bool preBundled = false;
  std::optional<std::string> digest;
  {
    Reader reader(engine_.context()->modelLock());
    path = engine_.getLocalFilePath(*entry);
    preBundled = entry->preBundled;
    digest = entry->localDigest;
  }
  if (path.empty()) return std::nullopt;
  FileIdentity identity;
  auto content = readWholeFile(path, &identity);
  // Bundle files are part of the installed app and are served as they are.
  if (!content || preBundled) return content;
  const std::string computed = Xxh3Hasher::digestOf(*content);
  if (computed == digest) return content;
  // No digest yet (an entry of an older manifest), or one that no longer matches: the content
  // hash decides. A file that passes gets its digest recorded, so later answers take the fast check.
  if (!TWResourceVerifier::isResourceContentCorrupted(*entry, *content)) {
    Lock lock(engine_.context()->modelLock());
    if (entry->localDigest == digest && engine_.getLocalFilePath(*entry) == path)
      entry->localDigest = computed;
    return content;
  }
  // A cache file changed on disk since it was stored is treated as missing, so it is repaired
  // rather than served, and removed: unless it was replaced meanwhile (a repair that just stored a
  // good copy under a new digest).
  cacheLogWarning(engine_.logger(), "Resource " + entry->urlText() + " does not match its content hash");
  {
    Lock lock(engine_.context()->modelLock());
    if (entry->localDigest == digest && fileIdentity(path) == identity) {
      std::error_code error;
      std::filesystem::remove(path, error);
    }
  }
  return std::nullopt;
}

bool TWCacheRequestHandler::findServedEntry(const URLRequest& request, ServedEntry& served) {
  served.key = TWCacheLookupKey::forURL(request.url, TWCacheLookupKey::TrailingSlash::Ignore);
  served.url = request.url;
  {
    Reader reader(engine_.context()->modelLock());
    auto applicationCache = engine_.currentApplicationCache();
    if (!applicationCache) return false;
    served.entry = lookUp(*applicationCache, served.key);
    // A directory URL the interception test claimed under its trailing-slash key ("/app/") must be
    // answered under that key too, or a held page would get 404.
    if (!served.entry && request.url.ends_with('/')) {
      served.entry = lookUp(*applicationCache,
                            TWCacheLookupKey::forURL(request.url, TWCacheLookupKey::TrailingSlash::Keep));
    }
    if (!served.entry) return false;
    if (!needsMimeTypeHealing(*served.entry)) {
      served.describeEntry();
      return true;
    }
  }
  // Healing changes the model: that takes the lock itself.
  Lock lock(engine_.context()->modelLock());
  TWCacheEntry& entry = *served.entry;
  if (needsMimeTypeHealing(entry)) {
    cacheLogWarning(engine_.logger(), "Healing resource mime type: " + entry.urlText());
    entry.healMimeType();
    engine_.serializeCacheHealed();
  }
  served.describeEntry();
  return true;
}

std::optional<TWWebResponse> TWCacheRequestHandler::getStoredResource(const URLRequest& request) {
  ServedEntry served;
  if (!findServedEntry(request, served) || served.noCache) return std::nullopt;
  auto content = readVerifiedFile(served.entry);
  if (!content) return std::nullopt;
  cacheLogDebug(engine_.logger(), "Resource loaded from cache " + served.entryUrl);
  return served.answer(std::move(*content));
}

void TWCacheRequestHandler::getResourceFromCache(const URLRequest& request, Completion completion) {
  ServedEntry served;
  if (!findServedEntry(request, served)) {
    cacheLogDebug(engine_.logger(), "Unable to find resource: " + served.key);
    completion(std::nullopt);
    return;
  }
  if (served.noCache) {
    serveNoCacheEntry(served, cloneRequestWithDefaultHeaders(request), std::move(completion));
    return;
  }
  if (auto content = readVerifiedFile(served.entry)) {
    cacheLogDebug(engine_.logger(), "Resource loaded from cache " + served.entryUrl);
    completion(served.answer(std::move(*content)));
    return;
  }
  if (served.preBundled) {
    // The file belongs to the read-only bundle: a repair download cannot be stored there, so the
    // request is answered at once instead of never.
    cacheLogError(engine_.logger(), "Unable to read resource " + served.entryUrl + " from the bundle");
    completion(served.notFound());
    return;
  }
  healFromPreBundleThenWeb(served, cloneRequestWithDefaultHeaders(request), std::move(completion));
}

void TWCacheRequestHandler::serveNoCacheEntry(const ServedEntry& served, const URLRequest& outgoing,
                                              Completion completion) {
  if (!isNetworkAvailable()) {
    auto content = readVerifiedFile(served.entry);
    completion(content ? std::optional(served.answer(std::move(*content))) : std::nullopt);
    return;
  }
  auto session = engine_.downloadSession();
  auto task = session->dataTask(outgoing, [this, served, completion = std::move(completion)](
                                              std::string body, std::optional<HTTPURLResponse> response,
                                              std::optional<URLError> error) {
    // An error page is no answer for the alias: the file kept offline serves instead.
    std::optional<std::string> content;
    if (!error && response && response->statusCode == 200) {
      content = std::move(body);
    } else {
      content = readVerifiedFile(served.entry);
    }
    completion(content ? std::optional(served.answer(std::move(*content))) : std::nullopt);
  });
  task->resume();
}

void TWCacheRequestHandler::healFromPreBundleThenWeb(const ServedEntry& served, const URLRequest& outgoing,
                                                     Completion completion) {
  auto applicationCache = engine_.currentApplicationCache();
  {
    Lock lock(engine_.context()->modelLock());
    served.entry->status = TWResourceStatus::NotCached;
  }
  if (applicationCache && preBundleResource(*served.entry, *applicationCache)) {
    if (copyResourceFromPreBundle(served.entry, *applicationCache)) {
      if (auto content = readVerifiedFile(served.entry)) {
        healingEntry(served.key);
        cacheLogWarning(engine_.logger(),
                        "Healing resource " + served.entryUrl + " from prebundle: SUCCEDED");
        completion(served.answer(std::move(*content)));
        return;
      }
    }
    cacheLogError(engine_.logger(), "Healing resource " + served.entryUrl + " from prebundle: FAILED");
  }
  healFromWeb(served, outgoing, std::move(completion));
}

void TWCacheRequestHandler::healFromWeb(const ServedEntry& served, const URLRequest& outgoing,
                                        Completion completion) {
  auto session = repairSession();
  if (!session) {
    completion(served.notFound());
    return;
  }
  TWRepairDownload(engine_.context(), session)
      .start(served.entry, outgoing, [this, served, completion = std::move(completion)](bool success) {
        if (success) {
          healingEntry(served.key);
          cacheLogWarning(engine_.logger(), "Healing resource " + served.entryUrl + " from web: SUCCEEDED");
        } else {
          cacheLogError(engine_.logger(), "Healing resource " + served.entryUrl + " from web: FAILED");
          cacheLogWarning(engine_.logger(), "Trying to retrieve the latest version of the resource " +
                                                served.entryUrl + " from the server");
        }
        auto content = readVerifiedFile(served.entry);
        completion(content ? served.answer(std::move(*content)) : served.notFound());
      });
}

std::shared_ptr<URLSession> TWCacheRequestHandler::repairSession() {
  // One session serves every repair: a session per request would have to outlive its own
  // completion.
  std::lock_guard lock(repairSessionMutex_);
  if (!repairSession_) {
    auto configuration = engine_.createSessionConfigurationWithOptions(nullptr, nullptr);
    if (configuration) repairSession_ = URLSession::create(*configuration);
  }
  return repairSession_;
}

}  // namespace tw
