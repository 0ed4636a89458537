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

namespace tw {

// The URL protocol class that answers requests without the network: from the application cache,
// from the bridge scripts in the bundle's "www" folder, and "/favicon.ico" with 404. Kept first in
// every session's protocol list. Requests carrying a "_ts" query item always go to the network.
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
  using ResponseCompletion = TWCacheEngineProtocol::ResponseCompletion;

  TWBridgeLoaderURLProtocolClass(EngineGetter engineGetter, std::filesystem::path bundleDirectory);
  ~TWBridgeLoaderURLProtocolClass() override;

  std::string name() const override { return kName; }
  bool canInitWithRequest(const URLRequest& request) const override;
  std::unique_ptr<URLProtocol> create(const URLRequest& request,
                                      std::shared_ptr<URLProtocolClient> client) const override;

  // Requests are equal for this protocol when their URLs are equal after the scheme.
  static bool requestIsCacheEquivalent(const URLRequest& a, const URLRequest& b);

  bool shouldInterceptRequest(const std::string& url) const;
  bool interceptBridgeRequest(const std::string& url) const;
  std::optional<TWWebResponse> getBridgeResource(const std::string& url) const;
  void getResourceResponse(const URLRequest& request, ResponseCompletion completion) const;
  // The cache's answer from the stored file alone (TWCacheEngineProtocol::getStoredResource), for a
  // request this protocol would answer from the cache; absent otherwise.
  std::optional<TWWebResponse> getStoredResponse(const URLRequest& request) const;

  // Runs work on the protocol's queue, without waiting for it.
  void perform(std::function<void()> work) const;

 private:
  EngineGetter engineGetter_;
  std::filesystem::path bundleDirectory_;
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
