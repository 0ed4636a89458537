#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/TWHttpCookieHandler.h"

namespace tw {

class WebView;

// The cookie handler of the plug-in: the inner handler keeps the cookies; after each response from
// the app's host its cookies are pushed into the page's cookie holder, before the request's result
// goes on, so the page can read them when the result arrives. Only the app's top-level document
// takes them, whatever the view is showing or loading, and HttpOnly cookies never reach script. The web view
// is touched on the main thread only. Any thread otherwise.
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

  // The DOM event that hands the page's holder its cookie text (TWHttpPlugin's page script takes it).
  static constexpr const char* kCookieEvent = "tidewell-http-cookies";

  // Sets the cookie text of the app's page to the "Cookie" field of fields when url is on the app's
  // host: kCookieEvent goes to the app's documents (WebView::dispatchToAppDocument). The
  // completion runs once a page has taken it (or none could), or at once when there is nothing to
  // do. Main thread.
  void syncCookiesToJs(const HTTPHeaders& fields, const std::string& url,
                       std::function<void()> completionHandler);

  // The detail of kCookieEvent for cookieText: a JSON list of the text ([""] for none).
  static std::string cookieListMessage(const std::optional<std::string>& cookieText);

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
