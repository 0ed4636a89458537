#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cache/TWCacheEngineProtocol.h"
#include "cache/TWCacheEntry.h"

namespace tw {

class TWApplicationCache;
class TWNativeCache;
class URLSession;

// The request side of the cache engine: decides whether the current application's cache holds a
// URL and answers requests from the running version's files. It repairs entries on the way: a
// missing MIME type is recomputed, a missing or damaged file is copied again from the bundle or
// downloaded again (a download that fails its check is never served), and no-cache aliases are
// fetched from the network while online. Every repair that changes the model is saved.
//
// Any thread; the model is read and changed under the engine's model lock, files are read outside
// it.
class TWCacheRequestHandler {
 public:
  // Whether the platform reports a reachable internet connection.
  using NetworkAvailability = std::function<bool()>;

  TWCacheRequestHandler(TWNativeCache& engine, NetworkAvailability networkAvailable);
  ~TWCacheRequestHandler();

  bool interceptRequest(const std::string& url);
  // Calls completion exactly once.
  void getResourceFromCache(const URLRequest& request, TWCacheEngineProtocol::ResponseCompletion completion);
  // The answer from the stored file alone: absent when the URL is not held, is a no-cache alias, or
  // its file is missing or fails its check (getResourceFromCache then repairs it).
  std::optional<TWWebResponse> getStoredResource(const URLRequest& request);

  TWCacheEntryPtr getCacheEntry(const std::string& key) const;
  void healingEntry(const std::string& key);
  // A copy of request with "x-version-tokens" set (the running frame's tokens, or "n/a") and
  // marked as already handled by the interception layer, so sending it does not loop back here.
  URLRequest cloneRequestWithDefaultHeaders(const URLRequest& request) const;
  TWCacheEntryPtr preBundleResource(const TWCacheEntry& entry,
                                    const TWApplicationCache& applicationCache) const;
  // Copies the bundle file of entry into its cache location; false when nothing was copied.
  bool copyResourceFromPreBundle(const TWCacheEntryPtr& entry, const TWApplicationCache& applicationCache);
  bool isNetworkAvailable() const;

 private:
  struct ServedEntry;

  void serveNoCacheEntry(const ServedEntry& served, const URLRequest& outgoing,
                         TWCacheEngineProtocol::ResponseCompletion completion);
  void healFromPreBundleThenWeb(const ServedEntry& served, const URLRequest& outgoing,
                                TWCacheEngineProtocol::ResponseCompletion completion);
  void healFromWeb(const ServedEntry& served, const URLRequest& outgoing,
                   TWCacheEngineProtocol::ResponseCompletion completion);
  // Looks up the request's entry and takes what answering needs, healing a missing MIME type;
  // false when the current application holds no entry for it.
  bool findServedEntry(const URLRequest& request, ServedEntry& served);
  // The entry the application cache serves under key: the running version's alone for a signed
  // app, else also earlier versions' and the shipped copy's. Under the model lock.
  TWCacheEntryPtr lookUp(const TWApplicationCache& applicationCache, const std::string& key) const;
  // The file of entry when it can be read and passes its check: its local digest, or its content
  // hash when it has no digest yet or the digest differs (then the digest is recorded). A file that
  // fails is removed and absent is returned.
  std::optional<std::string> readVerifiedFile(const TWCacheEntryPtr& entry) const;
  std::shared_ptr<URLSession> repairSession();

  TWNativeCache& engine_;
  NetworkAvailability networkAvailable_;
  std::mutex repairSessionMutex_;
  std::shared_ptr<URLSession> repairSession_;
};

}  // namespace tw
