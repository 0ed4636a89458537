#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cache/TWCacheEngineProtocol.h"
#include "cache/TWWebResponse.h"
#include "logging/TWLoggerProtocol.h"
#include "platform/container/ResponseHeaderRules.h"
#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"

namespace tw {

class BridgeCommandDelegate;

// What tidewell.json says about serving the app under its origin.
struct TWAppServing {
  std::string authority;                    // "host[:port]" of the start page, lower case
  std::string applicationPath;              // "/App": "DefaultApplicationURL"
  std::optional<std::string> fallbackPage;  // "/App/index.html"; absent when "SpaFallback" is off
  std::string notFoundPage;                 // "/App/404.html"
  ResponseHeaderRules responseHeaders;      // "ResponseHeaders"

  // From the container's configuration: the start page (the fallback page unless "FallbackPage"
  // names another, relative to the app path or from the root), "DefaultApplicationURL" (else the
  // start page's first segment), "SpaFallback" and "ResponseHeaders". A "FallbackPage" outside
  // the app path is not used: the start page serves instead, and logger (when given) hears why.
  static TWAppServing fromContainer(const BridgeCommandDelegate& container, TWLoggerProtocol* logger);
};

// How the shell answers under the app's origin where the answer is its own to make: the web view's
// requests for what the running version does not hold, and the header fields every answer there
// carries. This is where an answer under the app's origin gets its status, header fields and body
// when no file of the version is asked for.
//
// - A document navigation (top frame or frame) under the app path gets the fallback page (the
//   address stays; a single-page app routes on it); with the fallback off, or outside the app
//   path, the app's 404.html with status 404, else a short text 404.
// - Anything else gets a short text 404 and one log line.
// - An unsigned app leaves everything but fallback pages to the network, and only when the server
//   cannot be reached answers as above. A signed app never takes an answer under its origin from
//   the network, save the updater's manifest check and the no-cache addresses its signed manifest
//   declares (the cache answers those).
//
// Immutable once made: any thread.
class TWAppOriginResponder {
 public:
  using EngineGetter = std::function<TWCacheEngineProtocol*()>;
  using AnswerCompletion = std::function<void(TWWebResponse)>;

  // The mark of the web view's own requests, set by the scheme handler: only those are answered
  // here (the shell's native requests to the app's server are not the page's).
  static constexpr const char* kWebViewRequestMark = "TWCustomSchemeHandlerRequest";

  TWAppOriginResponder(TWAppServing serving, EngineGetter engineGetter);

  const TWAppServing& serving() const { return serving_; }

  // url ("tidewell" or "https") lies under the app's origin.
  bool isUnderAppOrigin(const std::string& url) const;
  // Whether request goes past the offline copy to the network: a "_ts" query item sends it there,
  // save for a web-view request under a signed app's origin, where only the updater's manifest
  // check goes (every other address is served from the version, query or not).
  bool asksForTheNetwork(const URLRequest& request) const;
  // Whether a request the running version does not hold is answered here rather than by the
  // network: a web-view request under the app's origin, in a signed app (but the manifest check),
  // or a document navigation under the app path while the fallback is on and the version holds
  // the fallback page.
  bool answersMiss(const URLRequest& request) const;
  // That answer, from the running version's files; completion runs once, on this thread or a
  // URL-session thread.
  void answerMiss(const URLRequest& request, AnswerCompletion completion) const;
  // The answer to a web-view request under the app's origin that found no server (error is one
  // of the unreachable kinds), from the stored files alone; absent for anything else (the load
  // then fails as it did).
  std::optional<TWWebResponse> answerUnreachable(const URLRequest& request, const URLError& error) const;
  // Sets the configured fields for the answer's path, over the fields it has; nothing for an
  // answer outside the app's origin.
  void addResponseHeaders(HTTPURLResponse& response) const;

  // A navigation's request for a document (a page or a frame), from its head: WebKit gives custom
  // schemes no Sec-Fetch-Dest, but asks for a navigation with "Upgrade-Insecure-Requests: 1" and
  // an Accept of HTML, which no subresource load of its own sends. A Sec-Fetch-Dest, which no page
  // can set, decides when present.
  static bool isDocumentRequest(const URLRequest& request);

 private:
  using Fetch = std::function<void(const URLRequest&, TWCacheEngineProtocol::ResponseCompletion)>;

  bool isUpdateCheck(const URLRequest& request) const;
  bool servesSignedVersionsOnly() const;
  // The miss answer with files read through fetch: the version's file at the address without its
  // query, else as answerWithoutQuery. reason goes into the log line of a 404.
  void answerWith(const Fetch& fetch, const URLRequest& request, const std::string& reason,
                  AnswerCompletion completion) const;
  // The fallback page for a document under the app path, else the 404 page for a document, else
  // the text 404.
  void answerWithoutQuery(const Fetch& fetch, const URLRequest& request, const std::string& reason,
                          AnswerCompletion completion) const;
  TWWebResponse notFound(const URLRequest& request, const std::string& reason) const;

  TWAppServing serving_;
  EngineGetter engineGetter_;
};

}  // namespace tw
