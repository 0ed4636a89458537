/*
 * Connects the bridge to the process-wide HTTP engine. On first use, pluginInitialize creates the
 * single TWHttp and cookie handler in ProcessHttp, installs the cookie holder and sync-now scripts
 * once per web view, and copies the shared pointers into the plug-in. Commands arrive through
 * execute and go to TWHttp, with one answerTo closure serving as both success and error handler.
 * State keeps the delegate under a mutex, so answers and script messages that arrive after the
 * destructor clears it are dropped. Commands received before pluginInitialize find no engine and
 * get no answer.
 */
#include "http/TWHttpPlugin.h"

#include <mutex>

#include "http/TWHttp.h"
#include "http/TWHttpArgsText.h"
#include "http/TWHttpPluginArgHelper.h"
#include "http/TWHttpSharedCookieHandlerEngine.h"
#include "http/TWHttpUrlSessionEngine.h"
#include "http/TWHttpWKWebViewCookieHandlerEngine.h"
#include "logging/TWLogger.h"
#include "platform/RunLoop.h"
#include "platform/TextReplace.h"
#include "platform/container/ContainerWebViewEngine.h"
#include "platform/container/PluginRegistry.h"
#include "platform/net/URLParser.h"

namespace tw {

// This is shared by weak pointer with the answer closures and the script-message handler; mutex
// orders each send against the destructor setting delegate to null.
struct TWHttpPlugin::State {
  std::mutex mutex;
  BridgeCommandDelegate* delegate = nullptr;
};

namespace {

// Contains spaces, so no serialized origin (not even "null") can equal it.
constexpr const char* kNoOrigin = "no app origin";

// The message name must match kSyncNowMessage for the handler added in installPageScripts to fire;
// the message carries no payload.
constexpr const char* kSyncNowScript = "window.webkit.messageHandlers.TWHttpSyncNow.postMessage(undefined)";

// A template with the placeholders @ORIGIN@ and @EVENT@, which cookieHolderScript fills in; the
// frozen manager and non-configurable, non-writable properties stop later page script from
// redefining either one.
constexpr const char* kCookieHolderScript = R"JS((function () {
  var appOrigin = @ORIGIN@;
  // Read before any script of the page runs: the page cannot pose as the app's origin later.
  var pageOrigin = window.origin;
  var parse = JSON.parse;
  var cookieText = "";
  var holder = window.TidewellNative;
  if (!holder || typeof holder !== "object") {
    holder = {};
  }
  var manager = Object.freeze({
    getCookie: function () {
      return pageOrigin === appOrigin ? cookieText : "";
    },
    setCookie: function (list) {
      if (pageOrigin !== appOrigin) {
        return;
      }
      var first = list ? list[0] : undefined;
      cookieText = first === undefined || first === null || first === "" ? "" : "" + first;
    }
  });
  Object.defineProperty(holder, "HttpCookieManager",
                        {value: manager, writable: false, enumerable: false, configurable: false});
  // The shell hands the cookie text over as an event (the detail: a JSON list of the text).
  document.addEventListener(@EVENT@, function (event) {
    if (typeof event.detail !== "string") {
      return;
    }
    try {
      manager.setCookie(parse(event.detail));
    } catch (e) {
    }
  });
  // Nor can the page replace or wrap the holder that the shell writes to.
  Object.defineProperty(window, "TidewellNative",
                        {value: holder, writable: false, enumerable: false, configurable: false});
})();)JS";

// The engine is one per process; the page scripts belong to one web view.
struct ProcessHttp {
  std::mutex mutex;
  std::shared_ptr<TWHttp> http;
  // Created with no web view; setWebView attaches the scripted view and detaches it when the
  // owning plug-in is destroyed.
  std::shared_ptr<TWHttpWKWebViewCookieHandlerEngine> cookieHandler;
  // Compared by address, so a second plug-in on the same view does not add the scripts again.
  WebView* scriptedView = nullptr;
  // Only this plug-in's destructor resets scriptedView and the cookie handler's web view.
  const TWHttpPlugin* scriptOwner = nullptr;
};

ProcessHttp& processHttp() {
  // Because this is never deleted, the shared engine outlives every plug-in and is not destroyed
  // during static teardown.
  static ProcessHttp* shared = new ProcessHttp();  // lives until the process ends, like the session
  return *shared;
}

std::optional<std::string> computeBaseURL(const ShellPreferences& preferences) {
  const std::string host = TWHttpArgsText::trimmed(preferences.get("DefaultHostname").value_or(""));
  const std::string path = TWHttpArgsText::trimmed(preferences.get("DefaultApplicationURL").value_or(""));
  if (host.empty() || path.empty()) return std::nullopt;
  return "https://" + host + "/" + path + "/";
}

WebView* webViewOf(WebViewEngine* engine) {
  // With any engine other than a ContainerWebViewEngine, or with none, the result is null and
  // pluginInitialize installs no scripts.
  auto* container = dynamic_cast<ContainerWebViewEngine*>(engine);
  return container ? container->webView() : nullptr;
}

}  // namespace

TWHttpPlugin::TWHttpPlugin(URLSessionConfigurationSource sessionConfiguration)
    : sessionConfiguration_(std::move(sessionConfiguration)) {}

TWHttpPlugin::~TWHttpPlugin() {
  // Clearing this under the lock means an answer already holding the lock finishes first, and any
  // later one sees a null delegate.
  if (state_) {
    std::lock_guard lock(state_->mutex);
    state_->delegate = nullptr;
  }
  ProcessHttp& shared = processHttp();
  std::lock_guard lock(shared.mutex);
  if (shared.scriptOwner == this) {
    // The web view may go with this plug-in's container; a later plug-in sets up its own.
    shared.cookieHandler->setWebView(nullptr);
    shared.scriptedView = nullptr;
    shared.scriptOwner = nullptr;
  }
}

std::string TWHttpPlugin::appOriginOf(const std::string& startPage) {
  const std::optional<URLComponents> url = URLParser::parse(startPage);
  if (!url || url->scheme.empty() || url->host.empty()) return kNoOrigin;
  std::string origin = url->scheme + "://" + url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

std::string TWHttpPlugin::cookieHolderScript(const std::string& appOrigin) {
  // Json::dump turns each value into a quoted, escaped string literal, so quotes or backslashes in
  // the origin stay inside that literal.
  return replaceAll(replaceAll(kCookieHolderScript, "@ORIGIN@", Json(appOrigin).dump()), "@EVENT@",
                    Json(TWHttpWKWebViewCookieHandlerEngine::kCookieEvent).dump());
}

void TWHttpPlugin::pluginInitialize() {
  // State is created before anything captures a weak pointer to it; without a delegate there is no
  // base URL.
  state_ = std::make_shared<State>();
  state_->delegate = commandDelegate();
  if (commandDelegate()) baseURL_ = computeBaseURL(commandDelegate()->settings());

  ProcessHttp& shared = processHttp();
  std::lock_guard lock(shared.mutex);
  // The first plug-in in the process builds the engine from its own session configuration, and
  // later plug-ins reuse it without looking at theirs.
  if (!shared.http) {
    shared.cookieHandler = std::make_shared<TWHttpWKWebViewCookieHandlerEngine>(
        nullptr, std::make_shared<TWHttpSharedCookieHandlerEngine>());
    std::shared_ptr<TWHttpRequesterProtocol> requester =
        TWHttpUrlSessionEngine::createWithCookieHandler(shared.cookieHandler, sessionConfiguration_);
    shared.http = std::make_shared<TWHttp>(std::move(requester), TWLogger::sharedInstance());
  }
  WebView* webView = webViewOf(webViewEngine());
  if (webView && shared.scriptedView != webView) {
    // This must be set before installPageScripts, which calls setAppOrigin through cookieHandler_.
    cookieHandler_ = shared.cookieHandler;
    installPageScripts(*webView);
    // The view is attached once the scripts are in place, and ownership moves to this plug-in.
    shared.cookieHandler->setWebView(webView);
    shared.scriptedView = webView;
    shared.scriptOwner = this;
  }
  cookieHandler_ = shared.cookieHandler;
  twHttp_ = shared.http;
}

void TWHttpPlugin::installPageScripts(WebView& webView) {
  std::weak_ptr<State> weakState = state_;
  TWHttpPlugin* self = this;
  // The handler holds a weak State and a raw self, and reaches self only after both checks below
  // pass.
  webView.addScriptMessageHandler(kSyncNowMessage, [weakState, self] {
    // The plug-in clears the delegate as it goes (on this same thread): a message after that is
    // dropped.
    std::shared_ptr<State> state = weakState.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      if (!state->delegate) return;
    }
    self->userContentControllerDidReceiveScriptMessage(kSyncNowMessage);
  });
  // Without a delegate the start page is empty, so appOriginOf returns kNoOrigin and the holder
  // gives cookies to no page.
  const std::string startPage = commandDelegate() ? commandDelegate()->startPage() : std::string();
  const std::string appOrigin = appOriginOf(startPage);
  webView.addUserScript(cookieHolderScript(appOrigin));
  webView.addUserScript(kSyncNowScript);
  // The cookie handler is given the same origin that the installed script compares against.
  cookieHandler_->setAppOrigin(appOrigin);
}

void TWHttpPlugin::userContentControllerDidReceiveScriptMessage(const std::string& name) {
  // Nothing happens without a base URL, since the cookie lookup needs one, or before
  // pluginInitialize has set cookieHandler_.
  if (name != kSyncNowMessage || !baseURL_ || !cookieHandler_) return;
  // Messages carry no frame: whoever asked, the cookies go only to a document of the app's origin
  // (the engine's script checks that in the page).
  std::weak_ptr<TWHttpWKWebViewCookieHandlerEngine> weakHandler = cookieHandler_;
  const std::string url = *baseURL_;
  // Empty cookie text sends no Cookie field. The sync is posted to the main run loop, and the weak
  // pointer lets the handler be destroyed before that runs.
  cookieHandler_->getCookieTextForPageForUrl(url, [weakHandler, url](std::string text) {
    HTTPHeaders fields;
    if (!text.empty()) fields["Cookie"] = std::move(text);
    RunLoop::main().runOrPost([weakHandler, url, fields = std::move(fields)] {
      if (auto handler = weakHandler.lock()) handler->syncCookiesToJs(fields, url, nullptr);
    });
  });
}

bool TWHttpPlugin::execute(const BridgeCommand& command) {
  if (command.action == "sendRequest") {
    sendRequest(command);
    return true;
  }
  if (command.action == "abortRequest") {
    abortRequest(command);
    return true;
  }
  // Any other action returns false and is left unhandled.
  return false;
}

void TWHttpPlugin::sendRequest(const BridgeCommand& command) {
  if (!twHttp_) return;
  TWHttp::PayloadHandler answer = answerTo(state_, command.callbackId);
  const Json* headers = command.objectAt(3);
  // Arguments by position: 0 request id, 1 URL, 2 method, 3 headers object, 4 timeout, 5 body.
  twHttp_->sendRequestWithRequestId(
      command.stringAt(0), command.stringAt(1), command.stringAt(2), headers, command.numberAt(4),
      TWHttpPluginArgHelper::getBodyFromCommand(command, 5), baseURL_, answer, answer);
}

void TWHttpPlugin::abortRequest(const BridgeCommand& command) {
  if (!twHttp_) return;
  TWHttp::PayloadHandler answer = answerTo(state_, command.callbackId);
  twHttp_->abortRequestWithRequestId(command.stringAt(0), answer, answer);
}

void TWHttpPlugin::onReset() {
  if (twHttp_) twHttp_->onReset();
}

std::function<void(const Json&)> TWHttpPlugin::answerTo(const std::weak_ptr<State>& weakState,
                                                        const std::string& callbackId) {
  return [weakState, callbackId](const Json& payload) {
    std::shared_ptr<State> state = weakState.lock();
    if (!state) return;
    // The lock is held across sendResult, so the destructor cannot clear the delegate between the
    // null check and the call.
    std::lock_guard lock(state->mutex);
    if (state->delegate) state->delegate->sendResult(BridgeResult::ok(payload), callbackId);
  };
}

void registerHttpPlugins(PluginRegistry& registry, URLSessionConfigurationSource sessionConfiguration) {
  // Each plug-in the registry creates gets its own copy of sessionConfiguration.
  registry.add(TWHttpPlugin::kClassName, [sessionConfiguration = std::move(sessionConfiguration)] {
    return std::make_unique<TWHttpPlugin>(sessionConfiguration);
  });
}

}  // namespace tw
