/*
 * Forwards each cookie call to the process-wide CookieStore. It then runs the completion, when one
 * is given, with the store's answer before returning.
 */
#include "http/TWHttpSharedCookieHandlerEngine.h"

#include "platform/net/CookieStore.h"

namespace tw {

void TWHttpSharedCookieHandlerEngine::getPersistedCookiesForUrl(
    const std::optional<std::string>& url, std::function<void(HTTPHeaders fields)> completionHandler) {
  HTTPHeaders fields;
  // With no URL the store is not asked, and the completion still runs with empty header fields.
  if (url) fields = CookieStore::shared().requestHeaderFieldsForURL(*url);
  if (completionHandler) completionHandler(std::move(fields));
}

void TWHttpSharedCookieHandlerEngine::getCookieTextForPageForUrl(
    const std::string& url, std::function<void(std::string cookieText)> completionHandler) {
  std::string text = CookieStore::shared().cookieTextForPageScripts(url);
  if (completionHandler) completionHandler(std::move(text));
}

void TWHttpSharedCookieHandlerEngine::persistCookiesFromResponseHeaders(
    const HTTPHeaders& fields, const std::string& url, std::function<void()> completionHandler) {
  // The store reads every Set-Cookie itself and stores nothing when there is none.
  CookieStore::shared().setCookiesFromResponseHeaders(fields, url);
  if (completionHandler) completionHandler();
}

}  // namespace tw
