/*
 * Answers requests under the app's own origin that the running version's files cannot, in the way
 * a static server with a single-page fallback would. fromContainer reads the serving rules once,
 * from the container's start page and settings. Per request, the responder then decides whether it
 * answers a cache miss (answersMiss, answerMiss) or an unreachable server (answerUnreachable).
 * Both answers go through answerWith and answerWithoutQuery with a Fetch that looks files up. It
 * tries the path without its query, then the fallback page for a document in the app, then the
 * app's 404 page, and last a plain-text 404. The cache engine is fetched through engineGetter_
 * each time, and it may be absent.
 */
#include "shell/TWAppOriginResponder.h"

#include <algorithm>
#include <cctype>

#include "cache/TWCacheLogging.h"
#include "cache/TWURLParts.h"
#include "logging/TWLogger.h"
#include "platform/container/AppConfiguration.h"
#include "platform/container/BridgeCommandDelegate.h"
#include "shell/TWAppPath.h"

namespace tw {

namespace {

// Content type of the plain-text 404 body that notFound makes.
constexpr const char* kNotFoundType = "text/plain; charset=utf-8";

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string headerOf(const URLRequest& request, const char* name) {
  auto it = request.headers.find(name);
  // A missing field and an empty one read the same: empty.
  return it == request.headers.end() ? std::string() : it->second;
}

// The request's path, normalised as a server resolves it; absent for one that climbs out of the root.
std::optional<std::string> normalizedPathOf(const std::string& url) {
  return TWAppPath::normalize(TWURLParts::parse(url).rawPath);
}

// These codes mean the server was not reached. Other codes, such as Cancelled or
// BadServerResponse, get no offline answer.
bool isUnreachable(const URLError& error) {
  switch (error.code) {
    case URLError::TimedOut:
    case URLError::CannotFindHost:
    case URLError::CannotConnectToHost:
    case URLError::NetworkConnectionLost:
    case URLError::NotConnectedToInternet:
      return true;
    default:
      return false;
  }
}

// A page path of the fallback preference: relative to the app path, or from the root.
std::optional<std::string> fallbackPagePath(const std::string& preference,
                                            const std::string& applicationPath) {
  // "spa.html" under "/App" becomes "/App/spa.html"; a leading slash keeps the preference as
  // given.
  const std::string raw = preference.starts_with('/') ? preference : applicationPath + "/" + preference;
  auto path = TWAppPath::normalize(raw);
  // Rejects a path that normalize refuses, a folder (trailing slash) and a page outside the app
  // path.
  if (!path || path->ends_with('/') || !TWAppPath::isWithin(*path, applicationPath)) return std::nullopt;
  return path;
}

void logWarning(const std::string& message) { cacheLogWarning(TWLogger::sharedInstance(), message); }

// The address as the page asked for it, for the log: the requests answered here are the web
// view's, sent on as "https". The query stays out: it may carry a secret (a token, a code), and the
// log goes to the server.
std::string pageAddress(const std::string& url) {
  const std::string address = url.substr(0, url.find_first_of("?#"));
  return address.starts_with("https:") ? "tidewell" + address.substr(5) : address;
}

// A request for the app's page at path, made from request: the answer keeps the address the page
// asked for.
URLRequest pageRequest(const URLRequest& request, const std::string& path) {
  URLRequest page = request;
  const TWURLParts parts = TWURLParts::parse(request.url);
  // Keeps only the scheme, the authority and the given path, so the request's query and fragment
  // are dropped. Its headers and marks are kept.
  page.url = parts.scheme + "://" + parts.authority + path;
  return page;
}

// The first segment of path ("/App/index.html": "App").
std::string firstSegment(const std::string& path) {
  const size_t end = path.find('/', 1);
  // With no second slash, the rest of the path is taken: "/index.html" gives "index.html".
  return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

}  // namespace

TWAppServing TWAppServing::fromContainer(const BridgeCommandDelegate& container, TWLoggerProtocol* logger) {
  TWAppServing serving;
  const TWURLParts start = TWURLParts::parse(container.startPage());
  serving.authority = lowercase(start.authority);
  const ShellPreferences& settings = container.settings();
  // The app path is the DefaultApplicationURL setting, or else the first segment of the start
  // page's path.
  const std::string application = settings.getString("DefaultApplicationURL", firstSegment(start.path()));
  serving.applicationPath = "/" + application;
  serving.notFoundPage = serving.applicationPath + "/404.html";
  // SpaFallback defaults to on. When it is off, fallbackPage stays absent, so a missing document
  // under the app gets the 404 page.
  if (settings.getBool("SpaFallback", true)) {
    serving.fallbackPage = normalizedPathOf(container.startPage());
    if (auto named = settings.get("FallbackPage"); named && !named->empty()) {
      if (auto path = fallbackPagePath(*named, serving.applicationPath)) {
        // A usable FallbackPage replaces the start page. An unusable one is logged, and the start
        // page stays.
        serving.fallbackPage = path;
      } else if (logger) {
        logger->logError("FallbackPage \"" + *named + "\" is not a page under " + serving.applicationPath +
                             ": the start page is the fallback page",
                         kCacheLogModule);
      }
    }
  }
  if (const AppConfiguration* configuration = container.appConfiguration()) {
    serving.responseHeaders = configuration->responseHeaders;
  }
  return serving;
}

TWAppOriginResponder::TWAppOriginResponder(TWAppServing serving, EngineGetter engineGetter)
    : serving_(std::move(serving)), engineGetter_(std::move(engineGetter)) {}

bool TWAppOriginResponder::isUnderAppOrigin(const std::string& url) const {
  const TWURLParts parts = TWURLParts::parse(url);
  // Both schemes count as the app origin; an empty authority matches no URL.
  if (parts.scheme != "https" && parts.scheme != "tidewell") return false;
  return !serving_.authority.empty() && lowercase(parts.authority) == serving_.authority;
}

bool TWAppOriginResponder::isDocumentRequest(const URLRequest& request) {
  const std::string destination = lowercase(headerOf(request, "Sec-Fetch-Dest"));
  // Sec-Fetch-Dest decides when it is present. Only without it does the older test of
  // Upgrade-Insecure-Requests and Accept apply.
  if (!destination.empty())
    return destination == "document" || destination == "iframe" || destination == "frame";
  return headerOf(request, "Upgrade-Insecure-Requests") == "1" &&
         headerOf(request, "Accept").find("text/html") != std::string::npos;
}

bool TWAppOriginResponder::servesSignedVersionsOnly() const {
  TWCacheEngineProtocol* engine = engineGetter_ ? engineGetter_() : nullptr;
  return engine && engine->servesSignedVersionsOnly();
}

bool TWAppOriginResponder::isUpdateCheck(const URLRequest& request) const {
  if (isDocumentRequest(request)) return false;
  const std::string path = TWURLParts::parse(request.url).path();
  const std::string manifest = serving_.applicationPath + "/manifest.json";
  // Matches the manifest and its signature, when they are fetched other than as a document.
  return path == manifest || path == manifest + ".sig";
}

bool TWAppOriginResponder::asksForTheNetwork(const URLRequest& request) const {
  // A quick substring test comes first, then a real query parse, so "_ts" in a path alone does not
  // count.
  if (request.url.find("_ts") == std::string::npos || !TWURLParts::parse(request.url).hasQueryItem("_ts")) {
    return false;
  }
  // Requests that are not from the web view, or are off the app origin, keep their _ts network
  // request.
  if (!request.protocolMarks.contains(kWebViewRequestMark) || !isUnderAppOrigin(request.url)) return true;
  // A query is no way around what the publisher signed: the page gets the version's file.
  return !servesSignedVersionsOnly() || isUpdateCheck(request);
}

bool TWAppOriginResponder::answersMiss(const URLRequest& request) const {
  if (!request.protocolMarks.contains(kWebViewRequestMark) || !isUnderAppOrigin(request.url)) return false;
  if (asksForTheNetwork(request)) return false;
  // When only signed versions are served, every miss under the origin is answered here.
  if (servesSignedVersionsOnly()) return true;
  if (!serving_.fallbackPage || !isDocumentRequest(request)) return false;
  auto path = normalizedPathOf(request.url);
  if (!path || !TWAppPath::isWithin(*path, serving_.applicationPath)) return false;
  // Without a version that holds the fallback page (no offline copy) the server has every page.
  TWCacheEngineProtocol* engine = engineGetter_ ? engineGetter_() : nullptr;
  // Answers here only when the engine holds the fallback page; "/App/deep/link" then gets that
  // page.
  return engine && engine->interceptRequest(pageRequest(request, *serving_.fallbackPage).url);
}

void TWAppOriginResponder::answerMiss(const URLRequest& request, AnswerCompletion completion) const {
  TWCacheEngineProtocol* engine = engineGetter_ ? engineGetter_() : nullptr;
  const std::string reason = servesSignedVersionsOnly()
                                 ? "the running version does not hold it, and a signed app loads "
                                   "nothing else under its origin"
                                 : "the running version does not hold it";
  // Looks in the running version only, and answers absent for a file the engine does not
  // intercept.
  Fetch fetch = [engine](const URLRequest& file, TWCacheEngineProtocol::ResponseCompletion done) {
    if (engine && engine->interceptRequest(file.url)) {
      engine->getResourceFromCache(file, std::move(done));
    } else {
      done(std::nullopt);
    }
  };
  answerWith(fetch, request, reason, std::move(completion));
}

std::optional<TWWebResponse> TWAppOriginResponder::answerUnreachable(const URLRequest& request,
                                                                     const URLError& error) const {
  // Other errors, other origins and explicit network requests go back to the caller unanswered.
  if (!isUnreachable(error) || !isUnderAppOrigin(request.url) || asksForTheNetwork(request)) {
    return std::nullopt;
  }
  TWCacheEngineProtocol* engine = engineGetter_ ? engineGetter_() : nullptr;
  Fetch fetch = [engine](const URLRequest& file, TWCacheEngineProtocol::ResponseCompletion done) {
    // This fetch calls done before returning, so every step of answerWith completes within the
    // call and answer is set when it returns.
    done(engine ? engine->getStoredResource(file) : std::nullopt);
  };
  std::optional<TWWebResponse> answer;
  answerWith(fetch, request,
             "it is not in the offline copy and the server cannot be reached (" + error.description + ")",
             [&answer](TWWebResponse made) { answer = std::move(made); });
  return answer;
}

void TWAppOriginResponder::answerWith(const Fetch& fetch, const URLRequest& request,
                                      const std::string& reason, AnswerCompletion completion) const {
  // A query names no other file ("app.js?2" is the version's app.js), as a static server reads it.
  const TWURLParts parts = TWURLParts::parse(request.url);
  // With a query, the same path without it is tried first. Only a 200 is kept, under the address
  // that was asked for.
  if (parts.query) {
    fetch(pageRequest(request, parts.rawPath),
          [this, fetch, request, reason, completion](std::optional<TWWebResponse> file) {
            if (file && file->response.statusCode == 200) {
              file->response.url = request.url;
              completion(std::move(*file));
              return;
            }
            answerWithoutQuery(fetch, request, reason, completion);
          });
    return;
  }
  answerWithoutQuery(fetch, request, reason, std::move(completion));
}

void TWAppOriginResponder::answerWithoutQuery(const Fetch& fetch, const URLRequest& request,
                                              const std::string& reason, AnswerCompletion completion) const {
  const bool document = isDocumentRequest(request);
  const auto path = normalizedPathOf(request.url);
  const bool inApp = path && TWAppPath::isWithin(*path, serving_.applicationPath);
  auto notFoundPage = [this, fetch, request, reason, completion]() {
    fetch(pageRequest(request, serving_.notFoundPage),
          [this, request, reason, completion](std::optional<TWWebResponse> page) {
            // Without a readable 404 page, the plain-text answer is used.
            if (!page || page->response.statusCode != 200) {
              completion(notFound(request, reason));
              return;
            }
            logWarning("Not found: " + pageAddress(request.url) + ": " + reason + "; answered with " +
                       serving_.notFoundPage);
            page->response.url = request.url;
            // The app's 404 page keeps its body but reports status 404.
            page->response.statusCode = 404;
            completion(std::move(*page));
          });
  };
  // Only documents get a page in place of a missing file; any other request gets the plain 404.
  if (!document) {
    completion(notFound(request, reason));
    return;
  }
  // A document outside the app path, or one with no fallback page set, gets the app's 404 page.
  if (!inApp || !serving_.fallbackPage) {
    notFoundPage();
    return;
  }
  const std::string fallback = *serving_.fallbackPage;
  fetch(pageRequest(request, fallback),
        [request, fallback, notFoundPage, completion](std::optional<TWWebResponse> page) {
          if (!page || page->response.statusCode != 200) {
            notFoundPage();
            return;
          }
          cacheLogDebug(TWLogger::sharedInstance(),
                        "Serving the fallback page " + fallback + " for " + pageAddress(request.url));
          // The fallback page keeps its fetched status and is served under the address the page
          // asked for.
          page->response.url = request.url;
          completion(std::move(*page));
        });
}

TWWebResponse TWAppOriginResponder::notFound(const URLRequest& request, const std::string& reason) const {
  logWarning("Not found: " + pageAddress(request.url) + ": " + reason);
  const std::string path = TWURLParts::parse(request.url).rawPath;
  // The body names the raw path without its query, as in "Not found: /App/x.js".
  return TWWebResponse::make(request.url, 404, kNotFoundType, "Not found: " + path + "\n");
}

void TWAppOriginResponder::addResponseHeaders(HTTPURLResponse& response) const {
  // Only responses under the app origin get the configured headers.
  if (serving_.responseHeaders.empty() || !isUnderAppOrigin(response.url)) return;
  const std::string path = percentDecode(TWURLParts::parse(response.url).rawPath);
  // Configured values replace fields of the same name, matched without regard to case, for the
  // percent-decoded path.
  for (auto& [name, value] : serving_.responseHeaders.fieldsFor(path)) response.headers[name] = value;
}

}  // namespace tw
