#include "platform/linux/webkit/WebKitBridge.h"

#include <algorithm>
#include <cctype>

#include "platform/Json.h"
#include "platform/container/BridgeMessage.h"

namespace tw {

namespace {

constexpr const char* kWorldName = "tidewell-bridge";
constexpr const char* kHandlerName = "tidewellBridge";
constexpr const char* kEventName = "tidewell-bridge-exec";

// The page's API. Frozen and not replaceable, so a page script cannot intercept the results.
constexpr const char* kPageScript = R"JS((function () {
  'use strict';
  if (window.tidewell) { return; }
  var callbacks = Object.create(null);
  var listeners = Object.create(null);
  var nextId = Math.floor(Math.random() * 1000000000);
  var ready = false;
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
      onDeviceReady: onDeviceReady, __deliver: deliver
    }),
    writable: false, configurable: false, enumerable: true
  });
})();)JS";

// Runs in the bridge's own world, where the message handler is visible and page scripts are not.
constexpr const char* kRelayScript = R"JS((function () {
  document.addEventListener('@EVENT@', function (event) {
    if (typeof event.detail === 'string') {
      window.webkit.messageHandlers.@HANDLER@.postMessage(event.detail);
    }
  });
})();)JS";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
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
  WebKitUserContentManager* manager = view_.userContentManager();
  // Patterns match the host without its port; the origin check on every message adds the port.
  std::string allow = appOrigin_;
  size_t portColon = allow.find(':', allow.find("://") + 3);
  if (portColon != std::string::npos) {
    allow.erase(portColon);
  }
  allow += "/*";
  addScript(manager, replaceAll(kPageScript, "@EVENT@", kEventName), nullptr, allow);
  addScript(manager, replaceAll(replaceAll(kRelayScript, "@EVENT@", kEventName), "@HANDLER@", kHandlerName),
            kWorldName, allow);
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
  if (!jsc_value_is_string(value)) {
    bridge->onRefusal_("a bridge message that is not text");
    return;
  }
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  bridge->handleMessage(message);
}

void WebKitBridge::handleMessage(const std::string& message) {
  std::string pageOrigin = originOf(view_.currentURL());
  if (pageOrigin != appOrigin_) {
    onRefusal_("a bridge message from " +
               (pageOrigin.empty() ? std::string("an unknown origin") : pageOrigin) +
               ", not the app's origin " + appOrigin_);
    return;
  }
  BridgeMessage parsed = BridgeMessage::parse(message);
  if (!parsed.command) {
    onRefusal_(parsed.refusal);
    if (parsed.callbackId) deliver(BridgeResult::error(parsed.refusal), *parsed.callbackId);
    return;
  }
  onCommand_(*parsed.command);
}

void WebKitBridge::deliver(const BridgeResult& result, const std::string& callbackId) {
  if (originOf(view_.currentURL()) != appOrigin_) {
    return;  // the page that asked is gone; a page of another origin must not see the answer
  }
  view_.evaluateJavaScript(deliveryScript(result, callbackId), nullptr);
}

std::string WebKitBridge::deliveryScript(const BridgeResult& result, const std::string& callbackId) {
  const char* status = result.status == BridgeResult::Status::Ok      ? "OK"
                       : result.status == BridgeResult::Status::Error ? "ERROR"
                                                                      : "NO_RESULT";
  // dump() escapes everything a script literal needs; U+2028/9 are valid in JSON and in scripts.
  Json arguments = Json::array({callbackId, status, result.payload, result.keepCallback});
  return "window.tidewell && window.tidewell.__deliver.apply(null, " +
         arguments.dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
}

std::string WebKitBridge::originOf(const std::string& url) {
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos || schemeEnd == 0) {
    return {};
  }
  size_t authorityStart = schemeEnd + 3;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  std::string authority = url.substr(
      authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    authority.erase(0, at + 1);
  }
  if (authority.empty()) {
    return {};
  }
  return lower(url.substr(0, schemeEnd)) + "://" + lower(authority);
}

}  // namespace tw
