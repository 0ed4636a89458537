#include "platform/linux/webkit/WebKitBridge.h"

#include <optional>

#include "platform/Json.h"
#include "platform/container/AppOrigin.h"
#include "platform/container/BridgeMessage.h"

namespace tw {

namespace {

constexpr const char* kHandlerName = "tidewellBridge";
constexpr const char* kEventName = "tidewell-bridge-exec";
constexpr const char* kResultEventName = "tidewell-bridge-result";

// The page's API. Frozen and not replaceable, so a page script cannot intercept the results.
constexpr const char* kPageScript = R"JS((function () {
  'use strict';
  if (window.tidewell) { return; }
  var callbacks = Object.create(null);
  var listeners = Object.create(null);
  var nextId = Math.floor(Math.random() * 1000000000);
  var ready = false;
  var parse = JSON.parse;
  function post(message) {
    document.dispatchEvent(new CustomEvent('@EVENT@', { detail: JSON.stringify(message) }));
  }
  function exec(service, action, args, onSuccess, onError) {
    var callbackId = String(service) + (nextId++);
    if (typeof onSuccess === 'function' || typeof onError === 'function') {
      callbacks[callbackId] = { success: onSuccess, fail: onError };
    }
    if (args === undefined || args === null) { args = []; }
    if (!Array.isArray(args)) { args = [args]; }
    post({ callbackId: callbackId, service: service, action: action, args: args });
  }
  function execPromise(service, action, args) {
    return new Promise(function (resolve, reject) { exec(service, action, args, resolve, reject); });
  }
  function addListener(callbackId, onSuccess, onError) {
    listeners[callbackId] = { success: onSuccess, fail: onError };
  }
  function removeListener(callbackId) { delete listeners[callbackId]; }
  function deliver(callbackId, status, payload, keepCallback) {
    var listener = listeners[callbackId];
    var entry = listener || callbacks[callbackId];
    if (!listener && !keepCallback) { delete callbacks[callbackId]; }
    if (!entry) { return; }
    if (status === 'OK' && typeof entry.success === 'function') { entry.success(payload); }
    else if (status === 'ERROR' && typeof entry.fail === 'function') { entry.fail(payload); }
  }
  // Answers come from the bridge's own world, which hands them only to the document that asked.
  document.addEventListener('@RESULT@', function (event) {
    if (typeof event.detail !== 'string') { return; }
    var answer = parse(event.detail);
    deliver(answer[0], answer[1], answer[2], answer[3]);
  });
  function onDeviceReady(handler) {
    if (ready) { setTimeout(handler, 0); } else { document.addEventListener('deviceready', handler); }
  }
  function fireDeviceReady() {
    if (ready) { return; }
    ready = true;
    document.dispatchEvent(new Event('deviceready'));
  }
  // The native side is ready before the page starts: the page hears it once its document is parsed.
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', fireDeviceReady);
  } else {
    setTimeout(fireDeviceReady, 0);
  }
  Object.defineProperty(window, 'tidewell', {
    value: Object.freeze({
      exec: exec, execPromise: execPromise, addListener: addListener, removeListener: removeListener,
      onDeviceReady: onDeviceReady
    }),
    writable: false, configurable: false, enumerable: true
  });
})();)JS";

// Runs in the bridge's own world, where the message handler is visible and page scripts are not.
// Each document gets a secret of its own, which no page script can read: answers carry the secret
// of the document that sent the command, so no other document takes them, whatever the view shows.
constexpr const char* kRelayScript = R"JS((function () {
  if (window !== window.top) { return; }
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var secret = Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join('');
  var origin = window.origin;
  function send(kind, text) {
    window.webkit.messageHandlers.@HANDLER@.postMessage(
        { kind: kind, document: secret, origin: origin, message: text });
  }
  window.@DELIVER@ = function (documentSecrets, detail) {
    if (documentSecrets.indexOf(secret) < 0) { return false; }
    document.dispatchEvent(new CustomEvent('@RESULT@', { detail: detail }));
    return true;
  };
  document.addEventListener('@EVENT@', function (event) {
    if (typeof event.detail === 'string') { send('exec', event.detail); }
  });
  // A document back from the page cache is live again; one that goes (or goes to the cache) is not.
  window.addEventListener('pageshow', function (event) { if (event.persisted) { send('hello', ''); } });
  window.addEventListener('pagehide', function () { send('bye', ''); });
  send('hello', '');
})();)JS";

constexpr const char* kDeliverFunction = "__tidewellBridgeDeliver";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

void addScript(WebKitUserContentManager* manager, const std::string& source, const char* world,
               const std::string& allowPattern) {
  const char* allowList[] = {allowPattern.c_str(), nullptr};
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allowList,
                                               nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

WebKitBridge::WebKitBridge(WebKitView& view, std::string appOrigin, CommandHandler onCommand,
                           RefusalHandler onRefusal)
    : view_(view),
      appOrigin_(std::move(appOrigin)),
      onCommand_(std::move(onCommand)),
      onRefusal_(std::move(onRefusal)) {
  views_.push_back(&view_);
  WebKitUserContentManager* manager = view_.userContentManager();
  // Patterns match the host without its port; the origin check on every message adds the port.
  std::string allow = appOrigin_;
  size_t portColon = allow.find(':', allow.find("://") + 3);
  if (portColon != std::string::npos) {
    allow.erase(portColon);
  }
  allow += "/*";
  addScript(manager, replaceAll(replaceAll(kPageScript, "@EVENT@", kEventName), "@RESULT@", kResultEventName),
            nullptr, allow);
  std::string relay = replaceAll(replaceAll(kRelayScript, "@EVENT@", kEventName), "@HANDLER@", kHandlerName);
  relay = replaceAll(replaceAll(relay, "@RESULT@", kResultEventName), "@DELIVER@", kDeliverFunction);
  addScript(manager, relay, kWorldName, allow);
  webkit_user_content_manager_register_script_message_handler(manager, kHandlerName, kWorldName);
  std::string signal = std::string("script-message-received::") + kHandlerName;
  signalHandler_ =
      g_signal_connect(manager, signal.c_str(), G_CALLBACK(&WebKitBridge::onScriptMessage), this);
}

WebKitBridge::~WebKitBridge() {
  WebKitUserContentManager* manager = view_.userContentManager();
  g_signal_handler_disconnect(manager, signalHandler_);
  webkit_user_content_manager_unregister_script_message_handler(manager, kHandlerName, kWorldName);
  webkit_user_content_manager_remove_all_scripts(manager);
}

void WebKitBridge::onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  auto* bridge = static_cast<WebKitBridge*>(self);
  auto text = [value](const char* name) -> std::optional<std::string> {
    JSCValue* property = jsc_value_object_get_property(value, name);
    std::optional<std::string> result;
    if (property && jsc_value_is_string(property)) {
      char* chars = jsc_value_to_string(property);
      result = chars ? chars : "";
      g_free(chars);
    }
    if (property) g_object_unref(property);
    return result;
  };
  if (!jsc_value_is_object(value)) {
    bridge->onRefusal_("a bridge message that is not from the bridge's relay");
    return;
  }
  auto kind = text("kind");
  auto document = text("document");
  auto origin = text("origin");
  auto message = text("message");
  if (!kind || !document || document->empty() || !origin || !message) {
    bridge->onRefusal_("a bridge message that is not from the bridge's relay");
    return;
  }
  bridge->handleMessage(*kind, *document, *origin, *message);
}

void WebKitBridge::handleMessage(const std::string& kind, const std::string& document,
                                 const std::string& origin, const std::string& message) {
  // The origin is the sending document's own, read where no page script reaches: not the view's
  // URL, which during a navigation is already the next page's.
  if (origin != appOrigin_) {
    onRefusal_("a bridge message from " + (origin.empty() ? std::string("an unknown origin") : origin) +
               ", not the app's origin " + appOrigin_);
    return;
  }
  if (kind == "bye") {
    // The document is gone, and with it every answer it waited for.
    forgetDocument(document);
    return;
  }
  if (std::find(liveDocuments_.begin(), liveDocuments_.end(), document) == liveDocuments_.end()) {
    liveDocuments_.push_back(document);
    // Bounded, in case a document never said it went.
    if (liveDocuments_.size() > kMaxLiveDocuments) forgetDocument(liveDocuments_.front());
  }
  if (kind != "exec") {
    return;
  }
  BridgeMessage parsed = BridgeMessage::parse(message);
  if (!parsed.command) {
    onRefusal_(parsed.refusal);
    if (parsed.callbackId) {
      callbackDocuments_[*parsed.callbackId] = document;
      deliver(BridgeResult::error(parsed.refusal), *parsed.callbackId);
    }
    return;
  }
  callbackDocuments_[parsed.command->callbackId] = document;
  onCommand_(*parsed.command);
}

void WebKitBridge::deliver(const BridgeResult& result, const std::string& callbackId) {
  // A command's answers go to the document that sent it; answers on a fixed channel (no live
  // document waits for a command of that identifier) go to every live document of the app.
  Json documents = Json::array();
  if (auto sender = callbackDocuments_.find(callbackId); sender != callbackDocuments_.end()) {
    documents.push_back(sender->second);
    if (!result.keepCallback) {
      callbackDocuments_.erase(sender);
    }
  } else {
    for (const auto& document : liveDocuments_) documents.push_back(document);
  }
  if (documents.empty()) {
    return;  // no document of the app is there to take it
  }
  Json call = Json::array({documents, resultMessage(result, callbackId)});
  std::string script = std::string("window.") + kDeliverFunction + " && window." + kDeliverFunction +
                       ".apply(null, " + call.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
  // The sending document is in one of the views; only it takes the answer.
  for (WebKitView* view : views_) view->evaluateJavaScriptInWorld(script, kWorldName, nullptr);
}

void WebKitBridge::addView(WebKitView& view) {
  if (std::find(views_.begin(), views_.end(), &view) == views_.end()) views_.push_back(&view);
}

void WebKitBridge::removeView(WebKitView& view) {
  if (&view != &view_) std::erase(views_, &view);
}

void WebKitBridge::forgetDocument(const std::string& document) {
  std::erase(liveDocuments_, document);
  std::erase_if(callbackDocuments_, [&](const auto& entry) { return entry.second == document; });
}

std::string WebKitBridge::resultMessage(const BridgeResult& result, const std::string& callbackId) {
  const char* status = result.status == BridgeResult::Status::Ok      ? "OK"
                       : result.status == BridgeResult::Status::Error ? "ERROR"
                                                                      : "NO_RESULT";
  Json arguments = Json::array({callbackId, status, result.payload, result.keepCallback});
  return arguments.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string WebKitBridge::originOf(const std::string& url) { return originOfURL(url); }

}  // namespace tw
