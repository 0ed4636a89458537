#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/TWHttpCookieHandler.h"

namespace tw {

class WebView;

// The cookie handler of the plug-in: the inner handler keeps the cookies; after each response from
// the app's host its cookies are pushed into the page's cookie holder, before the request's result
// goes on, so the page can read them when the result arrives. Only a top-level document of the
// app's origin takes them, whatever the view is showing or loading, and HttpOnly cookies never
// reach script. The web view is touched on the main thread only. Any thread otherwise.
class TWHttpWKWebViewCookieHandlerEngine final
    : public TWHttpCookieHandler,
      public std::enable_shared_from_this<TWHttpWKWebViewCookieHandlerEngine> {
 public:
  // webView may be null (no page to keep in step); it must outlive the engine or be set to null
  // first with setWebView.
  TWHttpWKWebViewCookieHandlerEngine(WebView* webView, std::shared_ptr<TWHttpCookieHandler> cookieHandler);

  void getPersistedCookiesForUrl(const std::optional<std::string>& url,
                                 std::function<void(HTTPHeaders fields)> completionHandler) override;
  void getCookieTextForPageForUrl(const std::string& url,
                                  std::function<void(std::string cookieText)> completionHandler) override;
  void persistCookiesFromResponseHeaders(const HTTPHeaders& fields, const std::string& url,
                                         std::function<void()> completionHandler) override;

  // Sets the cookie text of the app's page to the "Cookie" field of fields when url is on the app's
  // host; the completion runs once the view has run the script, or at once otherwise. Main thread.
  void syncCookiesToJs(const HTTPHeaders& fields, const std::string& url,
                       std::function<void()> completionHandler);

  // The script that hands cookieText to the page's holder.
  static std::string generateSetCookieJsScript(const std::optional<std::string>& cookieText);
  // script, run only by a document whose own origin is appOrigin (which no page script can fake).
  static std::string forAppOriginOnly(const std::string& script, const std::string& appOrigin);

  // Main thread.
  void setWebView(WebView* webView) { webView_ = webView; }
  WebView* webView() const { return webView_; }
  // scheme://host[:port] of the start page; until set, no page gets cookies.
  void setAppOrigin(std::string appOrigin) { appOrigin_ = std::move(appOrigin); }

 private:
  WebView* webView_;
  std::shared_ptr<TWHttpCookieHandler> uiWebViewHandler_;
  std::string appOrigin_;
};

}  // namespace tw
