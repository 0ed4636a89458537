#include "http/TWHttpWKWebViewCookieHandlerEngine.h"

#include "platform/DeviceLog.h"
#include "platform/Json.h"
#include "platform/RunLoop.h"
#include "platform/container/WebView.h"
#include "platform/net/URLParser.h"

namespace tw {

TWHttpWKWebViewCookieHandlerEngine::TWHttpWKWebViewCookieHandlerEngine(
    WebView* webView, std::shared_ptr<TWHttpCookieHandler> cookieHandler)
    : webView_(webView), uiWebViewHandler_(std::move(cookieHandler)) {}

void TWHttpWKWebViewCookieHandlerEngine::getPersistedCookiesForUrl(
    const std::optional<std::string>& url, std::function<void(HTTPHeaders fields)> completionHandler) {
  uiWebViewHandler_->getPersistedCookiesForUrl(url, std::move(completionHandler));
}

void TWHttpWKWebViewCookieHandlerEngine::getCookieTextForPageForUrl(
    const std::string& url, std::function<void(std::string cookieText)> completionHandler) {
  uiWebViewHandler_->getCookieTextForPageForUrl(url, std::move(completionHandler));
}

void TWHttpWKWebViewCookieHandlerEngine::persistCookiesFromResponseHeaders(
    const HTTPHeaders& fields, const std::string& url, std::function<void()> completionHandler) {
  std::weak_ptr<TWHttpWKWebViewCookieHandlerEngine> weakSelf = weak_from_this();
  std::shared_ptr<TWHttpCookieHandler> inner = uiWebViewHandler_;
  inner->persistCookiesFromResponseHeaders(fields, url, [weakSelf, inner, url, completionHandler]() {
    inner->getCookieTextForPageForUrl(url, [weakSelf, url, completionHandler](std::string text) {
      HTTPHeaders stored;
      if (!text.empty()) stored["Cookie"] = std::move(text);
      // Posted rather than waited for: the session's queue never blocks on the main thread, and the
      // result still waits for the page's update through the completion.
      RunLoop::main().runOrPost([weakSelf, url, completionHandler, stored = std::move(stored)] {
        if (auto self = weakSelf.lock()) {
          self->syncCookiesToJs(stored, url, completionHandler);
        } else if (completionHandler) {
          completionHandler();
        }
      });
    });
  });
}

void TWHttpWKWebViewCookieHandlerEngine::syncCookiesToJs(const HTTPHeaders& fields, const std::string& url,
                                                         std::function<void()> completionHandler) {
  const auto done = [&completionHandler] {
    if (completionHandler) completionHandler();
  };
  if (!webView_) return done();
  // Only the cookies of the app's own host belong in its page, and only the app's own document
  // takes them: the view's URL may already name the next page.
  const std::optional<URLComponents> app = URLParser::parse(appOrigin_);
  const std::optional<URLComponents> responder = URLParser::parse(url);
  if (!app || !responder || app->host.empty() || app->host != responder->host) return done();

  std::optional<std::string> cookie;
  if (auto field = fields.find("Cookie"); field != fields.end()) cookie = field->second;
  // Handed over as an event, not run as script: the page gets no user activation from it.
  webView_->dispatchToAppDocument(kCookieEvent, cookieListMessage(cookie), [completionHandler](bool) {
    if (completionHandler) completionHandler();
  });
}

std::string TWHttpWKWebViewCookieHandlerEngine::cookieListMessage(
    const std::optional<std::string>& cookieText) {
  std::string list = R"([""])";
  if (cookieText && !cookieText->empty()) {
    try {
      list = Json::array({*cookieText}).dump();
    } catch (const Json::exception& error) {
      deviceLog("TWHttp", std::string("cannot encode the cookie text: ") + error.what());
    }
  }
  return list;
}

}  // namespace tw
