/*
 * Wraps one WebKitWebView. It registers the configured custom schemes on the default web context
 * and routes each scheme request to its view through a process-wide map keyed by web view. It
 * keeps each request's WebKitSchemeTask alive until the task ends. Load, policy, process-end and
 * authentication signals become calls on the observer. User scripts, message handlers, JavaScript
 * evaluation and cache clearing are thin layers over the user content manager and the web view. A
 * second constructor builds a view related to another one, sharing its process, settings, user
 * content and page channel.
 */
#include "platform/linux/webkit/WebKitView.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "platform/DeviceLog.h"
#include "platform/RunLoop.h"

namespace tw {

namespace {

// Every view registers its schemes on the process's single web context; a request finds its
// view through the WebKitWebView that made it.
std::map<WebKitWebView*, WebKitView*>& viewsByWebView() {
  // Each constructor adds an entry and the destructor removes it, so a request from a web view
  // whose view is gone finds nothing.
  static std::map<WebKitWebView*, WebKitView*> views;
  return views;
}

class WebKitAuthenticationChallenge final : public AuthenticationChallenge {
 public:
  explicit WebKitAuthenticationChallenge(WebKitAuthenticationRequest* request)
      : request_(WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request))) {}
  ~WebKitAuthenticationChallenge() override {
    if (!answered_) {
      // Unanswered: WebKit's default handling.
      webkit_authentication_request_authenticate(request_, nullptr);
    }
    g_object_unref(request_);
  }
  WebKitAuthenticationChallenge(const WebKitAuthenticationChallenge&) = delete;
  WebKitAuthenticationChallenge& operator=(const WebKitAuthenticationChallenge&) = delete;

  std::string host() const override {
    const char* host = webkit_authentication_request_get_host(request_);
    return host ? host : "";
  }
  int port() const override { return static_cast<int>(webkit_authentication_request_get_port(request_)); }
  std::string realm() const override {
    const char* realm = webkit_authentication_request_get_realm(request_);
    return realm ? realm : "";
  }
  int previousFailureCount() const override {
    // WebKit only says whether this is a retry, so the count is 0 or 1.
    return webkit_authentication_request_is_retry(request_) ? 1 : 0;
  }

  void complete(Disposition disposition, const std::optional<URLCredential>& credential) override {
    // Only the first answer reaches WebKit; later calls do nothing.
    if (answered_) {
      return;
    }
    answered_ = true;
    // UseCredential without a credential falls to the last branch, WebKit's default handling, as
    // does any disposition other than cancel. persist picks permanent storage over storage for the
    // session.
    if (disposition == Disposition::UseCredential && credential) {
      WebKitCredential* webCredential =
          webkit_credential_new(credential->user.c_str(), credential->password.c_str(),
                                credential->persist ? WEBKIT_CREDENTIAL_PERSISTENCE_PERMANENT
                                                    : WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
      webkit_authentication_request_authenticate(request_, webCredential);
      webkit_credential_free(webCredential);
    } else if (disposition == Disposition::CancelAuthenticationChallenge) {
      webkit_authentication_request_cancel(request_);
    } else {
      webkit_authentication_request_authenticate(request_, nullptr);
    }
  }

 private:
  WebKitAuthenticationRequest* request_;
  bool answered_ = false;
};

std::string textOf(JSCValue* value) {
  // A missing value, undefined and JavaScript null all give an empty string.
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
    return {};
  }
  char* text = jsc_value_to_string(value);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

}  // namespace

WebKitView::WebKitView(const WebViewConfiguration& configuration, WebKitViewObserver& observer,
                       const std::string& appOrigin)
    : observer_(observer), schemeHandlers_(configuration.urlSchemeHandlers) {
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Schemes are registered once per process on the shared context, with no user data. A later view
  // with the same scheme adds nothing here, and its requests still reach it through
  // handleSchemeRequest's lookup by web view. Each new scheme is marked secure and CORS-enabled.
  static std::set<std::string> registeredSchemes;
  for (const auto& [scheme, handler] : schemeHandlers_) {
    if (registeredSchemes.insert(scheme).second) {
      webkit_web_context_register_uri_scheme(context, scheme.c_str(), &WebKitView::handleSchemeRequest,
                                             nullptr, nullptr);
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }
  }

  contentManager_ = webkit_user_content_manager_new();
  // The web view is created floating; ref_sink gives this object the reference released in the
  // destructor.
  webView_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", contentManager_, nullptr)));
  viewsByWebView()[webView_] = this;
  // The backlog is tied to this web view and detached in the destructor.
  schemeBacklog_ = std::make_shared<WebKitSchemeBacklog>(webView_);

  WebKitSettings* settings = webkit_web_view_get_settings(webView_);
  if (!configuration.applicationNameForUserAgent.empty()) {
    webkit_settings_set_user_agent(settings, configuration.applicationNameForUserAgent.c_str());
  }

  connectSignals();
  // Without an app origin there is no page channel, and dispatchToAppDocument reports false.
  if (!appOrigin.empty()) pageChannel_ = std::make_shared<WebKitPageChannel>(*this, appOrigin);
}

WebKitView::WebKitView(WebKitView& related, WebKitViewObserver& observer)
    : observer_(observer), schemeHandlers_(related.schemeHandlers_) {
  // The pages of a window opened from related's page run with related's user content whatever the
  // view is given: say so.
  contentManager_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(related.contentManager_));
  // Related to related's web view, so both run in the same web process and session. Both views
  // share one settings object, so a user agent set on either applies to both.
  webView_ = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "related-view", related.webView_, "settings",
      webkit_web_view_get_settings(related.webView_), "user-content-manager", contentManager_, nullptr)));
  viewsByWebView()[webView_] = this;
  schemeBacklog_ = std::make_shared<WebKitSchemeBacklog>(webView_);
  // The pointer is shared, so both views use the same channel object.
  pageChannel_ = related.pageChannel_;
  connectSignals();
}

void WebKitView::connectSignals() {
  g_signal_connect(webView_, "load-changed", G_CALLBACK(&WebKitView::onLoadChanged), this);
  g_signal_connect(webView_, "load-failed", G_CALLBACK(&WebKitView::onLoadFailed), this);
  g_signal_connect(webView_, "web-process-terminated", G_CALLBACK(&WebKitView::onWebProcessTerminated), this);
  g_signal_connect(webView_, "decide-policy", G_CALLBACK(&WebKitView::onDecidePolicy), this);
  g_signal_connect(webView_, "authenticate", G_CALLBACK(&WebKitView::onAuthenticate), this);
}

WebKitView::~WebKitView() {
  // Signals are disconnected first, so nothing WebKit emits during teardown reaches this
  // half-destroyed view.
  g_signal_handlers_disconnect_by_data(webView_, this);
  pageChannel_.reset();
  schemeBacklog_->detach();
  for (auto& [name, handler] : messageHandlers_) {
    // Each message signal was connected with its handler's heap slot as data, so that pointer
    // finds it.
    g_signal_handlers_disconnect_by_data(contentManager_, handler.get());
    webkit_user_content_manager_unregister_script_message_handler(contentManager_, name.c_str(), nullptr);
  }
  // The entry is removed before the web view is released, so a later scheme request for it fails
  // with "no web view" rather than reaching this object.
  viewsByWebView().erase(webView_);
  for (WebKitUserScript* script : addedScripts_) webkit_user_script_unref(script);
  // Tasks may outlive this view through their handlers' references. Clearing their handlers keeps
  // a later end from touching liveTasks_ of a destroyed view.
  for (auto& [raw, task] : liveTasks_) {
    task->setEndHandler(nullptr);
    task->setStopHandler(nullptr);
  }
  liveTasks_.clear();
  g_object_unref(webView_);
  g_object_unref(contentManager_);
}

void WebKitView::addUserScript(const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(contentManager_, script);
  // The manager keeps the script. This reference is never stored, so such a script cannot be taken
  // out through removeUserScript.
  webkit_user_script_unref(script);
}

WebKitUserScript* WebKitView::addUserScriptForOrigin(const std::string& source, const std::string& origin,
                                                     const char* world, bool atDocumentEnd,
                                                     UserScriptFrames frames) {
  std::string pattern = origin;
  const size_t portColon = pattern.find(':', pattern.find("://") + 3);
  if (portColon != std::string::npos) pattern.erase(portColon);
  pattern += "/*";
  const char* allowList[] = {pattern.c_str(), nullptr};
  const auto injection =
      atDocumentEnd ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  const auto inFrames = frames == UserScriptFrames::All ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES
                                                        : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), inFrames, injection, world, allowList, nullptr)
            : webkit_user_script_new(source.c_str(), inFrames, injection, allowList, nullptr);
  webkit_user_content_manager_add_script(contentManager_, script);
  // The returned pointer is the handle removeUserScript takes; the destructor releases whatever is
  // left in addedScripts_.
  addedScripts_.push_back(script);
  return script;
}

void WebKitView::removeUserScript(WebKitUserScript* script) {
  auto it = std::find(addedScripts_.begin(), addedScripts_.end(), script);
  // A script that was not added here, or was already removed, is ignored.
  if (it == addedScripts_.end()) return;
  webkit_user_content_manager_remove_script(contentManager_, script);
  webkit_user_script_unref(script);
  addedScripts_.erase(it);
}

void WebKitView::addScriptMessageHandler(const std::string& name, std::function<void()> handler) {
  auto& slot = messageHandlers_[name];
  // A repeated name only replaces the function in place; registration and the signal connection
  // happen on the first call alone.
  if (slot) {
    *slot = std::move(handler);
    return;
  }
  slot = std::make_unique<std::function<void()>>(std::move(handler));
  webkit_user_content_manager_register_script_message_handler(contentManager_, name.c_str(), nullptr);
  const std::string signal = "script-message-received::" + name;
  // The data is the heap-held function, whose address stays fixed however messageHandlers_
  // changes.
  g_signal_connect(contentManager_, signal.c_str(), G_CALLBACK(&WebKitView::onScriptMessage), slot.get());
}

void WebKitView::onScriptMessage(WebKitUserContentManager*, JSCValue*, gpointer handler) {
  auto* function = static_cast<std::function<void()>*>(handler);
  // The message's value is ignored, and an empty function is skipped.
  if (*function) (*function)();
}

std::string WebKitView::defaultUserAgent() {
  // A fresh settings object gives WebKit's default agent rather than one set on any view.
  WebKitSettings* settings = webkit_settings_new();
  const char* agent = webkit_settings_get_user_agent(settings);
  std::string result = agent ? agent : "";
  g_object_unref(settings);
  return result;
}

void WebKitView::handleSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  auto& views = viewsByWebView();
  // The scheme was registered with no user data, so the view is found only through the request's
  // web view. A view already destroyed has left the map, and its request fails at once.
  auto it = views.find(webkit_uri_scheme_request_get_web_view(request));
  if (it == views.end()) {
    GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, "no web view");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  it->second->startSchemeTask(request);
}

void WebKitView::startSchemeTask(WebKitURISchemeRequest* request) {
  auto handlerIt = schemeHandlers_.find(webkit_uri_scheme_request_get_scheme(request));
  // Registration is per process but handlers are per view, so a view may receive a scheme that
  // only another view configured. Here it fails as an unknown protocol.
  if (handlerIt == schemeHandlers_.end()) {
    GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL,
                                        "no handler for the scheme");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::shared_ptr<URLSchemeHandler> handler = handlerIt->second;
  auto task = std::make_shared<WebKitSchemeTask>(request, schemeBacklog_);
  ++startedSchemeTasks_;
  // liveTasks_ holds the reference that keeps the task alive until it ends; the handler is given
  // the same shared pointer.
  liveTasks_[task.get()] = task;
  task->setEndHandler([this](WebKitSchemeTask* ended) {
    // Deferred: the task may be in the middle of a call made through this very reference.
    auto it = liveTasks_.find(ended);
    if (it != liveTasks_.end()) {
      // The posted empty lambda takes this reference, so the task is released on a later turn of
      // the main loop, after the call that ended it has returned.
      RunLoop::main().post([keep = std::move(it->second)] {});
      liveTasks_.erase(it);
    }
  });
  // The stop handler holds the scheme handler weakly, so a task never keeps it alive. Once the
  // handler is gone, a stop is dropped.
  std::weak_ptr<URLSchemeHandler> weakHandler = handler;
  task->setStopHandler([weakHandler](const std::shared_ptr<WebKitSchemeTask>& stopped) {
    if (auto alive = weakHandler.lock()) {
      alive->stopURLSchemeTask(stopped);
    }
  });
  handler->startURLSchemeTask(task);
}

std::shared_ptr<URLSchemeHandler> WebKitView::schemeHandler(const std::string& scheme) const {
  auto it = schemeHandlers_.find(scheme);
  return it == schemeHandlers_.end() ? nullptr : it->second;
}

void WebKitView::loadURL(const std::string& url) { webkit_web_view_load_uri(webView_, url.c_str()); }

void WebKitView::reload() { webkit_web_view_reload(webView_); }

std::string WebKitView::currentURL() const {
  const char* uri = webkit_web_view_get_uri(webView_);
  return uri ? uri : "";
}

bool WebKitView::isWebProcessResponsive() const {
  return webkit_web_view_get_is_web_process_responsive(webView_);
}

void WebKitView::terminateWebProcess() { webkit_web_view_terminate_web_process(webView_); }

void WebKitView::clearCaches(std::function<void()> done) {
  struct Pending {
    std::weak_ptr<WebKitView*> view;
    std::function<void()> done;
  };
  // Pending travels to WebKit as raw user data. The callback takes ownership again and frees it
  // whether or not the clear worked.
  auto pending = std::make_unique<Pending>(Pending{self_, std::move(done)});
  WebKitWebsiteDataManager* manager =
      webkit_network_session_get_website_data_manager(webkit_web_view_get_network_session(webView_));
  webkit_website_data_manager_clear(
      manager,
      static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DISK_CACHE),
      0, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> finished(static_cast<Pending*>(data));
        GError* error = nullptr;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
          deviceLog("WebKitView",
                    std::string("the caches were not cleared: ") + (error ? error->message : "unknown"));
        }
        // done then runs only if self_ can still be locked, so a view destroyed during the clear
        // gets no call.
        if (error) g_error_free(error);
        // Cleared or not, the caller goes on: a stale cache is better than no page.
        if (finished->view.lock() && finished->done) finished->done();
      },
      pending.release());
}

void WebKitView::evaluateJavaScript(const std::string& script, EvaluationCompletion completion) {
  evaluateJavaScriptInWorld(script, nullptr, std::move(completion));
}

void WebKitView::evaluateJavaScriptInWorld(const std::string& script, const char* world,
                                           EvaluationCompletion completion) {
  // The completion moves to the heap and passes through WebKit's user data. The callback takes it
  // back, so it is freed after at most one call.
  auto owned = std::make_unique<EvaluationCompletion>(std::move(completion));
  webkit_web_view_evaluate_javascript(
      webView_, script.c_str(), static_cast<gssize>(script.size()), world, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<EvaluationCompletion> done(static_cast<EvaluationCompletion*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::optional<std::string> text;
        std::optional<std::string> failure;
        // An error gives only failure, and undefined or null gives neither value. Any other value
        // gives text: for example, "1 + 1" yields "2".
        if (error) {
          failure = error->message;
          g_error_free(error);
        } else if (value && !jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
          text = textOf(value);
        }
        if (value) {
          g_object_unref(value);
        }
        // An empty completion is freed without being called.
        if (*done) {
          (*done)(std::move(text), std::move(failure));
        }
      },
      owned.release());
}

void WebKitView::dispatchToAppDocument(const std::string& event, const std::string& text,
                                       std::function<void(bool dispatched)> done) {
  if (pageChannel_) {
    // With no page channel, done(false) runs at once.
    pageChannel_->sendToEveryDocument(event, text, std::move(done));
  } else if (done) {
    done(false);
  }
}

void WebKitView::setCustomUserAgent(const std::string& userAgent) {
  webkit_settings_set_user_agent(webkit_web_view_get_settings(webView_), userAgent.c_str());
}

std::string WebKitView::userAgent() const {
  const char* agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(webView_));
  return agent ? agent : "";
}

void WebKitView::setOpaque(bool opaque) {
  // The color is white either way; only the alpha changes, 1 for opaque and 0 otherwise.
  GdkRGBA color = {1, 1, 1, opaque ? 1.0f : 0.0f};
  webkit_web_view_set_background_color(webView_, &color);
}

void WebKitView::setAuthenticationHandler(AuthenticationHandler handler) {
  authenticationHandler_ = std::move(handler);
}

void WebKitView::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* view = static_cast<WebKitView*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    // A new load clears the flag, so a failure of an earlier load cannot suppress this load's end.
    view->loadFailed_ = false;
    view->observer_.webViewDidStartLoad();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // How the load ended goes first: a page that answered an error must be judged by it before
    // the load event can take the launch view away (which counts as the page being ready).
    if (!std::exchange(view->loadFailed_, false)) {
      // This block is reached only when onLoadFailed did not report this load. For example, a
      // failed load sets loadFailed_ and reports its error there. At FINISHED the exchange returns
      // true, skips this block and resets the flag, and webViewDidFinishLoad still runs.
      PageLoadResult result;
      result.url = view->currentURL();
      WebKitWebResource* resource = webkit_web_view_get_main_resource(view->webView_);
      WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
      // With no main resource or no response, the status is 0.
      result.statusCode = response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : 0;
      view->observer_.webViewDidEndPageLoad(result);
    }
    view->observer_.webViewDidFinishLoad();
  }
}

gboolean WebKitView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self) {
  auto* view = static_cast<WebKitView*>(self);
  // A load stopped by a newer one (or by a navigation decision) did not fail: the newer one ends it.
  if (error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                g_error_matches(error, WEBKIT_POLICY_ERROR,
                                WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))) {
    // Such a load leaves loadFailed_ unset, so a FINISHED event that follows still reports an end
    // with the current URL.
    return FALSE;
  }
  view->loadFailed_ = true;
  PageLoadResult result;
  result.url = uri ? uri : "";
  result.error = error ? error->message : "the page did not load";
  view->observer_.webViewDidEndPageLoad(result);
  // FALSE leaves the failure to WebKit's own handling after the observer has heard of it.
  return FALSE;
}

void WebKitView::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self) {
  auto* view = static_cast<WebKitView*>(self);
  // Related views share the process: the documents of every window of the app are gone.
  if (view->pageChannel_) view->pageChannel_->forgetAllDocuments();
  // Any reason other than a crash or the memory limit is reported as the process having been
  // ended.
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      view->observer_.webViewWebProcessTerminated("the web process crashed");
      break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      view->observer_.webViewWebProcessTerminated("the web process exceeded its memory limit");
      break;
    default:
      view->observer_.webViewWebProcessTerminated("the web process was ended");
      break;
  }
}

gboolean WebKitView::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  // Response decisions and any other type keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* view = static_cast<WebKitView*>(self);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  NavigationRequest request;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  request.url = uri ? uri : "";
  // WebKit names no frame here: a frame's navigation looks like the top frame's. The observer
  // learns where the gesture was on its own.
  request.opensNewWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  request.userInitiated = webkit_navigation_action_is_user_gesture(action);
  // Deny ignores the navigation and returns TRUE to claim the decision. Otherwise FALSE leaves the
  // decision to WebKit's default.
  if (view->observer_.webViewShouldNavigate(request) == NavigationDecision::Deny) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean WebKitView::onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self) {
  auto* view = static_cast<WebKitView*>(self);
  if (!view->authenticationHandler_) {
    // Without a handler, WebKit handles the request itself.
    return FALSE;
  }
  // TRUE tells WebKit the request is handled. A challenge dropped without an answer falls back to
  // WebKit's default handling in its destructor.
  view->authenticationHandler_(std::make_shared<WebKitAuthenticationChallenge>(request));
  return TRUE;
}

}  // namespace tw
