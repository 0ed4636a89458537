#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/container/AuthenticationChallenge.h"
#include "platform/container/MediaFileSource.h"
#include "platform/container/URLSchemeTask.h"

namespace tw {

// What the web view is made with; fixed once the view exists.
struct WebViewConfiguration {
  // Custom schemes and the handler serving each. The container registers them as secure and
  // CORS-enabled, so the pages under them may use fetch and XHR.
  std::map<std::string, std::shared_ptr<URLSchemeHandler>> urlSchemeHandlers;
  // Sent as the user agent when no custom user agent is set; empty keeps the default.
  std::string applicationNameForUserAgent;
  // The app's files that its pages' audio and video elements play; none: they play only what the
  // platform's media player can fetch itself.
  std::shared_ptr<MediaFileSource> mediaFileSource;
};

// The container's web view. Owned by the container; main thread only.
class WebView {
 public:
  // result is the script's value as text (numbers in decimal), absent for undefined/null; error is
  // the exception's description.
  using EvaluationCompletion =
      std::function<void(std::optional<std::string> result, std::optional<std::string> error)>;
  using AuthenticationHandler =
      std::function<void(const std::shared_ptr<AuthenticationChallenge>& challenge)>;

  virtual ~WebView() = default;

  virtual void loadURL(const std::string& url) = 0;
  virtual void reload() = 0;
  virtual std::string currentURL() const = 0;
  // Whether the web process answers; a busy or hung page makes it stop answering.
  virtual bool isWebProcessResponsive() const = 0;
  // Ends the web process (a hung one too); the next load starts a fresh one.
  virtual void terminateWebProcess() = 0;
  // Drops what the view keeps of earlier loads (its memory and disk caches); done runs on the main
  // thread once they are gone, unless the view is gone first.
  virtual void clearCaches(std::function<void()> done) = 0;

  // Runs script in the main frame's page world, in whatever document is shown when it runs;
  // completion runs on the main thread. The platform may run it as a user gesture (WebKit does):
  // for handing the page something, dispatchToAppDocument is the way.
  virtual void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) = 0;

  // Dispatches the DOM event named event, a CustomEvent whose detail is text, on every top-level
  // document of the start page's origin the app's windows show (while there is none, a page load
  // under way, on the next one). No script of the caller's runs in the page, and the page gets no
  // user activation from it: no clipboard write or file chooser without a real click. done, when
  // given, runs once on the main thread: true once a document has dispatched the event, false when
  // none did (there was none, or they went away first).
  virtual void dispatchToAppDocument(const std::string& event, const std::string& text,
                                     std::function<void(bool dispatched)> done) = 0;

  virtual void setCustomUserAgent(const std::string& userAgent) = 0;
  // The user agent the view sends.
  virtual std::string userAgent() const = 0;

  // Not opaque: the window shows through where the page paints no background.
  virtual void setOpaque(bool opaque) = 0;

  // Authentication challenges of the view's own network loads.
  virtual void setAuthenticationHandler(AuthenticationHandler handler) = 0;

  // Adds source to every page loaded from now on: run in the page's world at document start, in
  // the top frame only.
  virtual void addUserScript(const std::string& source) = 0;

  // handler runs on the main thread for each message a page posts through
  // window.webkit.messageHandlers.<name>.postMessage(...). Messages carry no frame or document, and
  // currentURL() may already name the next page: whatever a handler sends back must be checked by
  // the receiving document itself (its own location.origin, which no page can fake).
  virtual void addScriptMessageHandler(const std::string& name, std::function<void()> handler) = 0;
};

// Makes the container's web view; the container owns it.
class WebViewFactory {
 public:
  virtual ~WebViewFactory() = default;

  // The user agent a web view sends when nothing is changed.
  virtual std::string defaultUserAgent() = 0;

  // Creates the view once; later calls return the same view.
  virtual WebView& createWebView(const WebViewConfiguration& configuration) = 0;
};

}  // namespace tw
