/*
 * Implements the engine by forwarding each WebViewEngine call to the WebView the factory creates
 * in pluginInitialize. Until that view exists, every call does nothing or returns a neutral value:
 * an empty URL or user agent, a responsive process, and nullopt for a script awaiting a result.
 */
#include "platform/container/ContainerWebViewEngine.h"

namespace tw {

void ContainerWebViewEngine::pluginInitialize() {
  // Without a factory nothing is created, and a second call keeps the first view.
  if (!factory_ || webView_) {
    return;
  }
  // configuration() is virtual, so a derived engine shapes the view; the engine keeps only a
  // pointer to it.
  webView_ = &factory_->createWebView(configuration());
}

WebViewConfiguration ContainerWebViewEngine::configuration() { return {}; }

void ContainerWebViewEngine::loadURL(const std::string& url) {
  if (webView_) {
    webView_->loadURL(url);
  }
}

void ContainerWebViewEngine::reload() {
  if (webView_) {
    webView_->reload();
  }
}

std::string ContainerWebViewEngine::currentURL() const {
  return webView_ ? webView_->currentURL() : std::string();
}

void ContainerWebViewEngine::evaluateScript(const std::string& script) {
  if (webView_) {
    webView_->evaluateJavaScript(script, nullptr);
  }
}

void ContainerWebViewEngine::evaluateScriptWithResult(
    const std::string& script, std::function<void(std::optional<std::string>)> completion) {
  if (!webView_) {
    completion(std::nullopt);
    return;
  }
  // The second value the view reports is ignored; the caller gets only the first.
  webView_->evaluateJavaScript(script, [completion = std::move(completion)](std::optional<std::string> value,
                                                                            std::optional<std::string>) {
    completion(std::move(value));
  });
}

std::string ContainerWebViewEngine::userAgent() const {
  return webView_ ? webView_->userAgent() : std::string();
}

bool ContainerWebViewEngine::isWebProcessResponsive() const {
  // With no view yet, the process counts as responsive, so it is never reported as hung.
  return webView_ ? webView_->isWebProcessResponsive() : true;
}

void ContainerWebViewEngine::terminateWebProcess() {
  if (webView_) {
    webView_->terminateWebProcess();
  }
}

void ContainerWebViewEngine::loadURLAfresh(const std::string& url) {
  if (WebView* view = webView_) {
    // The load waits until the caches are cleared; the lambda holds the view pointer and its own
    // copy of url, since the caller's string may be gone by then.
    view->clearCaches([view, url] { view->loadURL(url); });
  }
}

}  // namespace tw
