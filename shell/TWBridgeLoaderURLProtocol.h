#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cache/TWCacheEngineProtocol.h"
#include "cache/TWWebResponse.h"
#include "platform/net/URLProtocol.h"
#include "shell/TWAppOriginResponder.h"

namespace tw {

// The URL protocol class that answers requests without the network: from the application cache,
// from the bridge scripts in the bundle's "www" folder, "/favicon.ico" with 404, and the web view's
// requests under the app's origin that the running version does not hold where the app's
// responder answers them (TWAppOriginResponder: fallback page, 404). Kept first in every session's
// protocol list. Requests carrying a "_ts" query item go to the network, but in a signed app's
// origin (see TWAppOriginResponder::asksForTheNetwork).
//
// Stateless apart from what it is given, so any thread may ask it. A cache hit is answered on the
// thread that started the load (one file read); every other answer is produced on the protocol's
// own work queue, so a repair never holds up the session that asked.
class TWBridgeLoaderURLProtocolClass final
    : public URLProtocolClass,
      public std::enable_shared_from_this<TWBridgeLoaderURLProtocolClass> {
 public:
  static constexpr const char* kName = "TWBridgeLoaderURLProtocol";
  // Set on requests this protocol answers, so a request it sends on again is not taken twice.
  static constexpr const char* kHandledKey = kTWInterceptionHandledMark;

  // The shared cache engine, or null while it does not exist (then the cache holds nothing).
  using EngineGetter = std::function<TWCacheEngineProtocol*()>;

  // responder: how the app's origin is served where the version holds nothing; null leaves every
  // such request to the network.
  TWBridgeLoaderURLProtocolClass(EngineGetter engineGetter, std::filesystem::path bundleDirectory,
                                 std::shared_ptr<const TWAppOriginResponder> responder = nullptr);
  ~TWBridgeLoaderURLProtocolClass() override;

  std::string name() const override { return kName; }
  bool canInitWithRequest(const URLRequest& request) const override;
  std::unique_ptr<URLProtocol> create(const URLRequest& request,
                                      std::shared_ptr<URLProtocolClient> client) const override;

  // Requests are equal for this protocol when their URLs are equal after the scheme.
  static bool requestIsCacheEquivalent(const URLRequest& a, const URLRequest& b);

  bool shouldInterceptRequest(const URLRequest& request) const;
  bool interceptBridgeRequest(const std::string& url) const;
  std::optional<TWWebResponse> getBridgeResource(const std::string& url) const;
  // The answer to a request this protocol takes: the cache's, a bridge script, the responder's
  // for a miss, else 404. completion runs once, on this thread or a URL-session thread.
  void getResourceResponse(const URLRequest& request, std::function<void(TWWebResponse)> completion) const;
  // The cache's answer from the stored file alone (TWCacheEngineProtocol::getStoredResource), for a
  // request this protocol would answer from the cache; absent otherwise.
  std::optional<TWWebResponse> getStoredResponse(const URLRequest& request) const;

  // Runs work on the protocol's queue, without waiting for it.
  void perform(std::function<void()> work) const;

 private:
  bool asksForTheNetwork(const URLRequest& request) const;
  // A bridge script, else the responder's answer to a miss, else 404.
  void getBundleOrMissResponse(const URLRequest& request,
                               std::function<void(TWWebResponse)> completion) const;

  EngineGetter engineGetter_;
  std::filesystem::path bundleDirectory_;
  std::shared_ptr<const TWAppOriginResponder> responder_;
};

// One request being answered by TWBridgeLoaderURLProtocolClass.
class TWBridgeLoaderURLProtocol final : public URLProtocol {
 public:
  TWBridgeLoaderURLProtocol(std::shared_ptr<const TWBridgeLoaderURLProtocolClass> protocolClass,
                            URLRequest request, std::shared_ptr<URLProtocolClient> client);

  void startLoading() override;
  // Nothing more is delivered afterwards; an answer under way is dropped.
  void stopLoading() override;

 private:
  std::shared_ptr<const TWBridgeLoaderURLProtocolClass> protocolClass_;
  std::shared_ptr<URLProtocolClient> client_;
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tw
