/*
 * Puts the page's console messages into the app's log through two user scripts for the app's
 * origin. The page-world script wraps the console methods and listens for uncaught errors and
 * unhandled rejections, and dispatches each message as a document event whose detail is a JSON
 * string of level and text. The relay script, in its own named world, forwards that string to the
 * message handler, which is registered in that world alone. The constructor installs the scripts,
 * registers the handler and connects its signal, and the destructor undoes the last two.
 * onScriptMessage keeps only strings that arrive while the view shows the app's origin, and passes
 * them to the gate.
 */
#include "platform/linux/webkit/WebKitConsoleRelay.h"

#include "platform/linux/webkit/WebKitBridge.h"

namespace tw {

namespace {

// The scripts below name the handler and their event ("tidewell-console-message") themselves.
constexpr const char* kWorldName = "tidewell-console";
// Must match window.webkit.messageHandlers.tidewellConsole in kRelayScript, or the relay posts to
// a handler that does not exist.
constexpr const char* kHandlerName = "tidewellConsole";

// The page's world. Every console method still does what it did; a message is also sent on,
// its text already cut to the size the native side keeps.
constexpr const char* kPageScript = R"JS((function () {
  'use strict';
  var MAX = @MAX@;
  var target = document;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Event = CustomEvent;
  var stringify = JSON.stringify;
  function textOf(value) {
    if (typeof value === 'string') { return value; }
    try {
      if (value instanceof Error) { return value.stack ? String(value) + '\n' + value.stack : String(value); }
      if (value !== null && typeof value === 'object') { return stringify(value); }
    } catch (error) { /* cyclic or hostile: its plain text below */ }
    try { return String(value); } catch (error) { return '[unprintable]'; }
  }
  function send(level, values) {
    try {
      var text = Array.prototype.map.call(values, textOf).join(' ');
      if (text.length > MAX) { text = text.slice(0, MAX); }
      dispatch.call(target, new Event('tidewell-console-message', { detail: stringify({ level: level, text: text }) }));
    } catch (error) { /* the page's console must never fail because of this */ }
  }
  var levels = { log: 'log', info: 'info', warn: 'warn', error: 'error', debug: 'debug', trace: 'debug' };
  Object.keys(levels).forEach(function (name) {
    var original = console[name];
    if (typeof original !== 'function') { return; }
    console[name] = function () {
      send(levels[name], arguments);
      return original.apply(this, arguments);
    };
  });
  var assert = console.assert;
  if (typeof assert === 'function') {
    console.assert = function (condition) {
      if (!condition) { send('error', ['Assertion failed:'].concat(Array.prototype.slice.call(arguments, 1))); }
      return assert.apply(this, arguments);
    };
  }
  window.addEventListener('error', function (event) {
    var where = event.filename ? ' (' + event.filename + ':' + event.lineno + ':' + event.colno + ')' : '';
    send('error', ['Uncaught ' + (event.error !== undefined && event.error !== null ? textOf(event.error) : event.message) + where]);
  });
  window.addEventListener('unhandledrejection', function (event) {
    send('error', ['Unhandled promise rejection: ' + textOf(event.reason)]);
  });
})();)JS";

// The relay's own world, which page scripts cannot see into.
constexpr const char* kRelayScript = R"JS((function () {
  document.addEventListener('tidewell-console-message', function (event) {
    if (typeof event.detail === 'string') {
      window.webkit.messageHandlers.tidewellConsole.postMessage(event.detail);
    }
  });
})();)JS";

}  // namespace

WebKitConsoleRelay::WebKitConsoleRelay(WebKitView& view, std::string appOrigin, ContainerLogHandler log)
    : view_(view), appOrigin_(std::move(appOrigin)), gate_(std::move(log)) {
  // Cut in UTF-16 units on the page: never fewer bytes than the gate keeps, so the gate's cut shows.
  std::string page = kPageScript;
  // The page cuts to MAX UTF-16 units, and each unit takes at least one UTF-8 byte. With
  // kMaxTextBytes at N the page keeps N+1 units, which is at least N+1 bytes, so any overlong text
  // still reaches the gate over its limit and is cut there.
  page.replace(page.find("@MAX@"), 5, std::to_string(WebConsoleGate::kMaxTextBytes + 1));
  // No world name: the wrapper must run in the page's own world to replace the console the page
  // itself calls.
  view_.addUserScriptForOrigin(page, appOrigin_, nullptr, false);
  view_.addUserScriptForOrigin(kRelayScript, appOrigin_, kWorldName, false);
  WebKitUserContentManager* manager = view_.userContentManager();
  // Registered in kWorldName only, so page scripts find no tidewellConsole handler and reach
  // native code only through the DOM event.
  webkit_user_content_manager_register_script_message_handler(manager, kHandlerName, kWorldName);
  const std::string signal = std::string("script-message-received::") + kHandlerName;
  // The signal's detail names the handler, so only this handler's messages reach onScriptMessage,
  // with the relay as its data.
  signalHandler_ =
      g_signal_connect(manager, signal.c_str(), G_CALLBACK(&WebKitConsoleRelay::onScriptMessage), this);
}

WebKitConsoleRelay::~WebKitConsoleRelay() {
  WebKitUserContentManager* manager = view_.userContentManager();
  // The signal is disconnected before the handler is unregistered, so no message can call into a
  // relay being destroyed.
  g_signal_handler_disconnect(manager, signalHandler_);
  webkit_user_content_manager_unregister_script_message_handler(manager, kHandlerName, kWorldName);
}

void WebKitConsoleRelay::onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  auto* relay = static_cast<WebKitConsoleRelay*>(self);
  // The origin is checked against the view's current URL when the message arrives, so a message
  // that comes in after the view has moved to another origin is dropped.
  if (!jsc_value_is_string(value) || WebKitBridge::originOf(relay->view_.currentURL()) != relay->appOrigin_) {
    return;
  }
  // jsc_value_to_string hands back an allocated copy, freed with g_free whether or not the gate
  // took it.
  char* text = jsc_value_to_string(value);
  if (text) relay->gate_.accept(text);
  g_free(text);
}

}  // namespace tw
