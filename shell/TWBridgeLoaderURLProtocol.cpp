/*
 * Answers intercepted requests without the network. canInitWithRequest drops requests already
 * marked as handled and non-http schemes, then shouldInterceptRequest takes favicons, refuses
 * network-bound requests, and otherwise takes cache hits, bundle bridge files, or misses the
 * responder claims. A started load first tries the stored cache answer on the calling thread;
 * otherwise it goes to one process-wide work queue, is re-checked, and answered by the cache
 * engine, then the bundle, then the responder, then a bare 404. A stopped flag shared by the
 * protocol and its queued work keeps answers from reaching the client after stopLoading.
 */
#include "shell/TWBridgeLoaderURLProtocol.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cache/TWMimeTypesHelper.h"
#include "cache/TWURLParts.h"
#include "logging/TWLogger.h"
#include "platform/OperationQueue.h"
#include "shell/TWBridgePath.h"

namespace tw {

namespace {

constexpr int kWorkQueueWidth = 4;

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Matched anywhere in the lowercased URL, so "/FAVICON.ICO" deeper in the path or in a query also
// counts.
bool isFaviconRequest(const std::string& url) {
  return lowercase(url).find("/favicon.ico") != std::string::npos;
}

void logDebug(const std::string& message, const char* module) {
  if (auto* log = TWLogger::sharedInstance()) log->logDebug(message, module);
}

std::string extensionOfPath(const std::string& path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // Only a dot in the last segment counts: "/a.b/c" has no extension, "/x/app.JS" gives "JS".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

// 404 with no header fields and no body.
TWWebResponse notFound(const std::string& url) {
  TWWebResponse answer;
  answer.response.url = url;
  answer.response.statusCode = 404;
  return answer;
}

// The client's calls for one answer: response, body, finish; nothing once the task was stopped.
void deliver(URLProtocolClient& client, const std::atomic<bool>& stopped, const TWWebResponse& answer) {
  // The flag is read once, so a load stopped before this point gets no calls at all, while a stop
  // during delivery does not cut it short.
  if (stopped.load()) return;
  client.didReceiveResponse(answer.response);
  // An absent or empty body skips didLoadData, so the client sees only the response and the
  // finish.
  if (answer.data && !answer.data->empty()) client.didLoadData(*answer.data);
  client.didFinishLoading();
}

}  // namespace

TWBridgeLoaderURLProtocolClass::TWBridgeLoaderURLProtocolClass(
    EngineGetter engineGetter, std::filesystem::path bundleDirectory,
    std::shared_ptr<const TWAppOriginResponder> responder)
    : engineGetter_(std::move(engineGetter)),
      bundleDirectory_(std::move(bundleDirectory)),
      responder_(std::move(responder)) {}

TWBridgeLoaderURLProtocolClass::~TWBridgeLoaderURLProtocolClass() = default;

bool TWBridgeLoaderURLProtocolClass::canInitWithRequest(const URLRequest& request) const {
  // A request this protocol sent on carries kHandledKey, set in startLoading, and is left to the
  // next protocol so it does not come back here.
  if (request.protocolMarks.contains(kHandledKey)) return false;
  if (TWURLParts::parse(request.url).scheme.find("http") == std::string::npos) return false;
  return shouldInterceptRequest(request);
}

std::unique_ptr<URLProtocol> TWBridgeLoaderURLProtocolClass::create(
    const URLRequest& request, std::shared_ptr<URLProtocolClient> client) const {
  return std::make_unique<TWBridgeLoaderURLProtocol>(shared_from_this(), request, std::move(client));
}

bool TWBridgeLoaderURLProtocolClass::requestIsCacheEquivalent(const URLRequest& a, const URLRequest& b) {
  auto specifier = [](const std::string& url) {
    const auto colon = url.find(':');
    return colon == std::string::npos ? url : url.substr(colon + 1);
  };
  return specifier(a.url) == specifier(b.url);
}

bool TWBridgeLoaderURLProtocolClass::asksForTheNetwork(const URLRequest& request) const {
  // With a responder its rule decides, which keeps a signed app's origin off the network even with
  // "_ts".
  if (responder_) return responder_->asksForTheNetwork(request);
  // A "_ts" query item sends a request to the network, even when the cache holds its URL.
  return request.url.find("_ts") != std::string::npos && TWURLParts::parse(request.url).hasQueryItem("_ts");
}

bool TWBridgeLoaderURLProtocolClass::shouldInterceptRequest(const URLRequest& request) const {
  const std::string& url = request.url;
  // Checked before the network rule, so a favicon always ends in the local 404 of
  // getResourceResponse.
  if (isFaviconRequest(url)) return true;
  if (asksForTheNetwork(request)) return false;
  if (TWCacheEngineProtocol* engine = engineGetter_ ? engineGetter_() : nullptr) {
    if (engine->interceptRequest(url)) return true;
  }
  // A miss is taken only when neither the cache nor the bundle holds the URL and the responder
  // claims the request.
  return interceptBridgeRequest(url) || (responder_ && responder_->answersMiss(request));
}

bool TWBridgeLoaderURLProtocolClass::interceptBridgeRequest(const std::string& url) const {
  auto file = TWBridgePath::fileForURL(bundleDirectory_, url);
  std::error_code error;
  // Only an existing regular file counts; the error_code overload turns a filesystem error into
  // absence instead of an exception.
  return file && std::filesystem::is_regular_file(*file, error);
}

std::optional<TWWebResponse> TWBridgeLoaderURLProtocolClass::getBridgeResource(const std::string& url) const {
  auto file = TWBridgePath::fileForURL(bundleDirectory_, url);
  std::ifstream in;
  if (file) in.open(*file, std::ios::binary);
  // No bundle file for the URL and an unreadable file both yield absent, logged at debug level.
  if (!file || !in) {
    logDebug("Resource " + url + " was not found as a bridge resource", kName);
    return std::nullopt;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string mimeType = TWMimeTypesHelper::sharedInstance().getMimeTypeForExtension(
      extensionOfPath(TWURLParts::parse(url).path()));
  return TWWebResponse::make(url, 200, mimeType, std::move(bytes).str());
}

void TWBridgeLoaderURLProtocolClass::getResourceResponse(
    const URLRequest& request, std::function<void(TWWebResponse)> completion) const {
  if (isFaviconRequest(request.url)) {
    // Favicons get the bare 404 before the cache is consulted.
    completion(notFound(request.url));
    return;
  }
  TWCacheEngineProtocol* engine = engineGetter_ ? engineGetter_() : nullptr;
  if (engine == nullptr || !engine->interceptRequest(request.url)) {
    getBundleOrMissResponse(request, std::move(completion));
    return;
  }
  // The completion holds this class: the answer may come after the caller let it go.
  engine->getResourceFromCache(
      request, [self = shared_from_this(), request, completion](std::optional<TWWebResponse> answer) {
        if (answer) {
          completion(std::move(*answer));
        } else {
          // A cache miss falls back to the same bundle-then-responder path as an uncached URL;
          // completion is passed as a copy because the lambda is not mutable.
          self->getBundleOrMissResponse(request, completion);
        }
      });
}

void TWBridgeLoaderURLProtocolClass::getBundleOrMissResponse(
    const URLRequest& request, std::function<void(TWWebResponse)> completion) const {
  if (auto bridgeResource = getBridgeResource(request.url)) {
    logDebug("Bridge resource " + request.url + " loaded", "TWCache");
    completion(std::move(*bridgeResource));
    return;
  }
  // The responder decides whether the miss is its to answer; otherwise the request ends in the
  // bare 404.
  if (responder_ && responder_->answersMiss(request)) {
    responder_->answerMiss(request, std::move(completion));
    return;
  }
  completion(notFound(request.url));
}

std::optional<TWWebResponse> TWBridgeLoaderURLProtocolClass::getStoredResponse(
    const URLRequest& request) const {
  const std::string& url = request.url;
  // Mirrors the early exits of shouldInterceptRequest, so a favicon or a network-bound request
  // never takes the synchronous path.
  if (isFaviconRequest(url) || asksForTheNetwork(request)) return std::nullopt;
  TWCacheEngineProtocol* engine = engineGetter_ ? engineGetter_() : nullptr;
  return engine ? engine->getStoredResource(request) : std::nullopt;
}

void TWBridgeLoaderURLProtocolClass::perform(std::function<void()> work) const {
  // One queue for the process: work may hold the last reference to a protocol class, so the queue
  // must not belong to one.
  static OperationQueue workQueue(kName, kWorkQueueWidth);
  workQueue.add(std::move(work));
}

TWBridgeLoaderURLProtocol::TWBridgeLoaderURLProtocol(
    std::shared_ptr<const TWBridgeLoaderURLProtocolClass> protocolClass, URLRequest request,
    std::shared_ptr<URLProtocolClient> client)
    : URLProtocol(std::move(request), client),
      protocolClass_(std::move(protocolClass)),
      client_(std::move(client)) {}

void TWBridgeLoaderURLProtocol::startLoading() {
  URLRequest request = this->request();
  // The marked copy is the one passed on, so if it is sent again canInitWithRequest turns it away.
  request.protocolMarks.insert(TWBridgeLoaderURLProtocolClass::kHandledKey);
  // The answer of nearly every request: no hop to the work queue and back.
  if (auto stored = protocolClass_->getStoredResponse(request)) {
    deliver(*client_, *stopped_, *stored);
    return;
  }
  // The work holds what it needs, not this protocol, which the session may drop once stopped.
  protocolClass_->perform(
      [protocolClass = protocolClass_, client = client_, stopped = stopped_, request = std::move(request)] {
        // Re-checked on the queue: the cache or bundle may differ from when the request was taken,
        // and a request no longer claimed ends in 404.
        if (!protocolClass->shouldInterceptRequest(request)) {
          deliver(*client, *stopped, notFound(request.url));
          return;
        }
        protocolClass->getResourceResponse(
            request, [client, stopped](const TWWebResponse& answer) { deliver(*client, *stopped, answer); });
      });
}

// Only sets the shared flag: queued work and pending cache callbacks still run but deliver nothing
// afterwards.
void TWBridgeLoaderURLProtocol::stopLoading() { stopped_->store(true); }

}  // namespace tw
