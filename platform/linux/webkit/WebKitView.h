#pragma once

#include <webkit/webkit.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/container/BridgePlugin.h"
#include "platform/container/WebView.h"
#include "platform/linux/webkit/WebKitPageChannel.h"
#include "platform/linux/webkit/WebKitSchemeBacklog.h"
#include "platform/linux/webkit/WebKitSchemeTask.h"

namespace tw {

// What the container hears from its web view. Main thread.
class WebKitViewObserver {
 public:
  virtual ~WebKitViewObserver() = default;
  virtual void webViewDidStartLoad() = 0;
  virtual void webViewDidFinishLoad() = 0;
  // How a page load of the main frame ended (after webViewDidFinishLoad when it loaded).
  virtual void webViewDidEndPageLoad(const PageLoadResult& result) = 0;
  // The web process ended and took the page with it.
  virtual void webViewWebProcessTerminated(const std::string& reason) = 0;
  // Deny stops the navigation; anything else lets WebKit go on. userInitiated is WebKit's own:
  // a gesture in any frame of the page.
  virtual NavigationDecision webViewShouldNavigate(const NavigationRequest& request) = 0;
};

// Which frames of a page a user script runs in.
enum class UserScriptFrames { Top, All };

// The container's web view on WebKitGTK: a WebKitWebView with the configuration's custom schemes
// (secure, CORS-enabled), its user agent, its user content manager and the page channel to the
// app's documents. Main thread only.
class WebKitView final : public WebView {
 public:
  // appOrigin: scheme://host[:port] of the start page; empty: no page channel.
  WebKitView(const WebViewConfiguration& configuration, WebKitViewObserver& observer,
             const std::string& appOrigin = {});
  // The view of a window a page of related opens: the same web process, network session, settings,
  // custom schemes, user content and page channel (window.opener works across them; WebKit runs
  // such a window's pages with the opener's user scripts and message handlers).
  WebKitView(WebKitView& related, WebKitViewObserver& observer);
  ~WebKitView() override;
  WebKitView(const WebKitView&) = delete;
  WebKitView& operator=(const WebKitView&) = delete;

  // The user agent of a web view with untouched settings.
  static std::string defaultUserAgent();

  GtkWidget* widget() const { return GTK_WIDGET(webView_); }
  WebKitWebView* webKitWebView() const { return webView_; }
  WebKitUserContentManager* userContentManager() const { return contentManager_; }

  void loadURL(const std::string& url) override;
  void reload() override;
  std::string currentURL() const override;
  bool isWebProcessResponsive() const override;
  void terminateWebProcess() override;
  void clearCaches(std::function<void()> done) override;
  void evaluateJavaScript(const std::string& script, EvaluationCompletion completion) override;
  // Runs script in the main frame's current document, in the named script world (page scripts
  // cannot see it); completion may be null.
  void evaluateJavaScriptInWorld(const std::string& script, const char* world,
                                 EvaluationCompletion completion);
  void dispatchToAppDocument(const std::string& event, const std::string& text,
                             std::function<void(bool dispatched)> done) override;
  // Null when the view has no app origin; the same for related views.
  WebKitPageChannel* pageChannel() const { return pageChannel_.get(); }
  void setCustomUserAgent(const std::string& userAgent) override;
  std::string userAgent() const override;
  void setOpaque(bool opaque) override;
  void setAuthenticationHandler(AuthenticationHandler handler) override;
  void addUserScript(const std::string& source) override;
  void addScriptMessageHandler(const std::string& name, std::function<void()> handler) override;

  // Adds source to the top frame (or every frame) of every page of origin (scheme://host[:port])
  // loaded from now on: in the script world named world (null: the page's own world), run at the
  // start of the document or once it is parsed. The origin's port is checked by those who receive
  // messages, or by the script: URL patterns cannot hold one. The script stays the view's; it can
  // be taken away again with removeUserScript.
  WebKitUserScript* addUserScriptForOrigin(const std::string& source, const std::string& origin,
                                           const char* world, bool atDocumentEnd,
                                           UserScriptFrames frames = UserScriptFrames::Top);
  void removeUserScript(WebKitUserScript* script);

  // The handler of one of the view's custom schemes (lower case), or null.
  std::shared_ptr<URLSchemeHandler> schemeHandler(const std::string& scheme) const;

  // The custom-scheme tasks being answered; for diagnostics and tests.
  size_t liveSchemeTaskCount() const { return liveTasks_.size(); }
  // Every custom-scheme task started so far.
  uint64_t startedSchemeTaskCount() const { return startedSchemeTasks_; }

 private:
  void connectSignals();
  static void handleSchemeRequest(WebKitURISchemeRequest* request, gpointer);
  void startSchemeTask(WebKitURISchemeRequest* request);

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                               gpointer self);
  static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean onAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer self);
  static void onScriptMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer handler);

  WebKitViewObserver& observer_;
  // The load under way failed: its end was reported with the failure.
  bool loadFailed_ = false;
  WebKitUserContentManager* contentManager_ = nullptr;
  WebKitWebView* webView_ = nullptr;  // a floating-sunk reference the view keeps
  std::map<std::string, std::shared_ptr<URLSchemeHandler>> schemeHandlers_;
  std::map<WebKitSchemeTask*, std::shared_ptr<WebKitSchemeTask>> liveTasks_;
  uint64_t startedSchemeTasks_ = 0;
  AuthenticationHandler authenticationHandler_;
  // Guards callbacks of asynchronous WebKit calls against a view that is gone.
  std::shared_ptr<WebKitView*> self_ = std::make_shared<WebKitView*>(this);
  // By message name; the signal handlers point at these, so they stay put until the view goes.
  std::map<std::string, std::unique_ptr<std::function<void()>>> messageHandlers_;
  // Shared with the related views: their pages post to the same handler.
  std::shared_ptr<WebKitPageChannel> pageChannel_;
  std::shared_ptr<WebKitSchemeBacklog> schemeBacklog_;
  std::vector<WebKitUserScript*> addedScripts_;  // by addUserScriptForOrigin, one reference each
};

}  // namespace tw
