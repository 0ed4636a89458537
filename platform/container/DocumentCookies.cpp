/*
 * Serves the page's document.cookie requests on the app's custom scheme and passes every other
 * request to the scheme's own handler. startURLSchemeTask picks the route by the parsed path.
 * answer() checks the method, the Origin header and the target's origin, then maps the document's
 * address to its https counterpart with cookieURLFor. It writes the given cookie text to the
 * shared CookieStore when asked, and reads the cookies for page scripts back. Each answer is
 * complete in one call and marked no-store.
 */
#include "platform/container/DocumentCookies.h"

#include "platform/Json.h"
#include "platform/net/CookieStore.h"
#include "platform/net/URLParser.h"

namespace tw {

namespace {

// A document's address longer than this is refused rather than stored against.
constexpr size_t kMaxDocumentURLBytes = 8192;

// Extra headers are set first, so Content-Type and Cache-Control always replace any of the same
// name.
void respond(URLSchemeTask& task, int status, const std::string& contentType, std::string body,
             HTTPHeaders extra = {}) {
  HTTPURLResponse response;
  response.url = task.request().url;
  response.statusCode = status;
  response.headers = std::move(extra);
  response.headers["Content-Type"] = contentType;
  // Every answer is about one moment of the store: nothing may keep it.
  response.headers["Cache-Control"] = "no-store";
  response.expectedContentLength = static_cast<int64_t>(body.size());
  task.didReceiveCompleteResponse(response, std::move(body));
}

}  // namespace

DocumentCookies::DocumentCookies(std::string appOrigin, std::shared_ptr<URLSchemeHandler> inner)
    : appOrigin_(std::move(appOrigin)), inner_(std::move(inner)) {}

void DocumentCookies::startURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) {
  const std::optional<URLComponents> url = URLParser::parse(task->request().url);
  // An address that does not parse is never the endpoint; without an inner handler, such a request
  // gets 404.
  if (url && url->path == kEndpointPath) {
    answer(*task);
  } else if (inner_) {
    inner_->startURLSchemeTask(task);
  } else {
    respond(*task, 404, "text/plain", "Not found\n");
  }
}

void DocumentCookies::stopURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) {
  // Answers of the endpoint are whole at once: only the inner handler's tasks can be under way.
  if (inner_) inner_->stopURLSchemeTask(task);
}

std::optional<std::string> DocumentCookies::cookieURLFor(const std::string& documentURL) const {
  const std::optional<URLComponents> document = URLParser::parse(documentURL);
  if (!document || document->host.empty() || document->origin() != appOrigin_) return std::nullopt;
  URLComponents server = *document;
  server.scheme = "https";
  return server.origin() + (document->path.empty() ? "/" : document->path);
}

void DocumentCookies::answer(URLSchemeTask& task) const {
  const URLRequest& request = task.request();
  // Any method but POST gets 405 with an Allow header.
  if (request.method != "POST") {
    respond(task, 405, "text/plain", "Only POST\n", {{"Allow", "POST"}});
    return;
  }
  const auto origin = request.headers.find("Origin");
  const std::optional<URLComponents> target = URLParser::parse(request.url);
  // Both checks apply: the Origin header must be the app's, and the request itself must target the
  // app's origin. A request without an Origin header is refused.
  if (origin == request.headers.end() || origin->second != appOrigin_ || !target ||
      target->origin() != appOrigin_) {
    respond(task, 403, "text/plain", "Only the app's own pages have its cookies\n");
    return;
  }
  const std::optional<std::string> documentURL = URLParser::queryItem(request.url, "url");
  // A missing, over-long or foreign document address yields no cookie URL, and so a 400.
  const std::optional<std::string> cookieURL =
      documentURL && documentURL->size() <= kMaxDocumentURLBytes ? cookieURLFor(*documentURL) : std::nullopt;
  if (!cookieURL) {
    respond(task, 400, "text/plain", "\"url\" must name a page of the app\n");
    return;
  }

  CookieStore& store = CookieStore::shared();
  Json body = Json::object();
  // A refused write is reported under "refused", but the answer is still 200 with the current
  // cookies.
  if (const std::optional<std::string> written = URLParser::queryItem(request.url, "set")) {
    const Status stored = store.setCookieFromPageScript(*cookieURL, *written);
    if (!stored.isOk()) body["refused"] = stored.message();
  }
  // The cookies are read after the write, so the answer already includes a cookie just set.
  const PageScriptCookies cookies = store.cookiesForPageScripts(*cookieURL);
  body["cookie"] = cookies.text;
  body["expires"] = cookies.earliestExpiryUnix;
  body["changeCount"] = store.changeCount();
  // The replace error handler substitutes invalid UTF-8 in the cookie text instead of throwing
  // while dumping.
  respond(task, 200, "application/json", body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace tw
