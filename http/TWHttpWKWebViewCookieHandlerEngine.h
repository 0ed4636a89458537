#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/TWHttpCookieHandler.h"

namespace tw {

class WebView;

// The cookie handler of the plug-in: the inner handler keeps the cookies; after each response the
// cookies of the responding host are pushed into the page's cookie holder when the page is on that
// host, before the request's result goes on, so the page can read them when the result arrives.
// The web view is touched on the main thread only. Any thread otherwise.
class TWHttpWKWebViewCookieHandlerEngine final
    : public TWHttpCookieHandler,
      public std::enable_shared_from_this<TWHttpWKWebViewCookieHandlerEngine> {
 public:
  // webView may be null (no page to keep in step); it must outlive the engine or be set to null
  // first with setWebView.
  TWHttpWKWebViewCookieHandlerEngine(WebView* webView, std::shared_ptr<TWHttpCookieHandler> cookieHandler);

  void getPersistedCookiesForUrl(const std::optional<std::string>& url,
                                 std::function<void(HTTPHeaders fields)> completionHandler) override;
  void persistCookiesFromResponseHeaders(const HTTPHeaders& fields, const std::string& url,
                                         std::function<void()> completionHandler) override;

  // Sets the page's cookie text to the "Cookie" field of fields when the web view's page is on the
  // host of url; the completion runs once the page has it, or at once otherwise. Main thread.
  void syncCookiesToJs(const HTTPHeaders& fields, const std::string& url,
                       std::function<void()> completionHandler);

  // The script that hands cookieText to the page's holder.
  static std::string generateSetCookieJsScript(const std::optional<std::string>& cookieText);

  // Main thread.
  void setWebView(WebView* webView) { webView_ = webView; }
  WebView* webView() const { return webView_; }

 private:
  WebView* webView_;
  std::shared_ptr<TWHttpCookieHandler> uiWebViewHandler_;
};

}  // namespace tw
