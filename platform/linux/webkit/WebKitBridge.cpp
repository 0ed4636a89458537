/*
 * Links the page-side JavaScript API to native command handling over the view's page channel. The
 * constructor installs the page script for the app's origin, which posts each exec call as a DOM
 * event and listens for results on another event. Each incoming message is parsed; its callbackId
 * is mapped to the document that sent it, so deliver can route results back to that document, or
 * to every document when no mapping exists. A mapping goes when a result is final or its document
 * goes away. The destructor clears the channel handlers and removes the script.
 */
#include "platform/linux/webkit/WebKitBridge.h"

#include <optional>

#include "platform/Json.h"
#include "platform/TextReplace.h"
#include "platform/container/AppOrigin.h"
#include "platform/container/BridgeMessage.h"

namespace tw {

namespace {

// The DOM event that results reach the page script on; the constructor puts it in for @RESULT@.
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

}  // namespace

// The view must already have a page channel; it is dereferenced here.
WebKitBridge::WebKitBridge(WebKitView& view, CommandHandler onCommand, RefusalHandler onRefusal)
    : view_(view),
      channel_(*view.pageChannel()),
      onCommand_(std::move(onCommand)),
      onRefusal_(std::move(onRefusal)) {
  // Filling the placeholders makes the script and the channel use the same event names.
  const std::string page = replaceAll(replaceAll(kPageScript, "@EVENT@", WebKitPageChannel::kSendEvent),
                                      "@RESULT@", kResultEventName);
  pageScript_ = view_.addUserScriptForOrigin(page, channel_.appOrigin(), nullptr, false);
  // The handlers capture this; the destructor clears them before the bridge goes away.
  channel_.setMessageHandler(
      [this](const std::string& document, const std::string& message) { handleMessage(document, message); });
  channel_.setRefusalHandler([this](const std::string& reason) { onRefusal_(reason); });
  // A document that went takes with it every answer it waited for.
  channel_.setDocumentGoneHandler([this](const std::string& document) {
    // Every callbackId that waited on the departed document is forgotten in one pass.
    std::erase_if(callbackDocuments_, [&](const auto& entry) { return entry.second == document; });
  });
}

WebKitBridge::~WebKitBridge() {
  channel_.setMessageHandler(nullptr);
  channel_.setRefusalHandler(nullptr);
  channel_.setDocumentGoneHandler(nullptr);
  view_.removeUserScript(pageScript_);
}

void WebKitBridge::handleMessage(const std::string& document, const std::string& message) {
  BridgeMessage parsed = BridgeMessage::parse(message);
  if (!parsed.command) {
    onRefusal_(parsed.refusal);
    // A refused message that carries a callbackId still gets an error answer; mapping it first
    // sends that answer to the sender instead of every document.
    if (parsed.callbackId) {
      callbackDocuments_[*parsed.callbackId] = document;
      deliver(BridgeResult::error(parsed.refusal), *parsed.callbackId);
    }
    return;
  }
  // The mapping is stored before the command runs, so an answer delivered during onCommand_
  // already finds its document.
  callbackDocuments_[parsed.command->callbackId] = document;
  onCommand_(*parsed.command);
}

void WebKitBridge::deliver(const BridgeResult& result, const std::string& callbackId) {
  // A command's answers go to the document that sent it, in whichever window; answers on a fixed
  // channel (no document waits for a command of that identifier) go to every document of the app.
  const std::string message = resultMessage(result, callbackId);
  auto sender = callbackDocuments_.find(callbackId);
  // No mapping means a fixed channel, whose answers go to every document of the app.
  if (sender == callbackDocuments_.end()) {
    channel_.sendToEveryDocument(kResultEventName, message);
    return;
  }
  // The document is copied because erasing the entry would invalidate the iterator.
  const std::string document = sender->second;
  // A result with keepCallback keeps the mapping for further answers to the same callbackId.
  if (!result.keepCallback) {
    callbackDocuments_.erase(sender);
  }
  channel_.send(document, kResultEventName, message);
}

std::string WebKitBridge::resultMessage(const BridgeResult& result, const std::string& callbackId) {
  // Any status other than Ok or Error is sent as NO_RESULT, which the page script calls no handler
  // for, only removing a one-time callback unless keepCallback is set.
  const char* status = result.status == BridgeResult::Status::Ok      ? "OK"
                       : result.status == BridgeResult::Status::Error ? "ERROR"
                                                                      : "NO_RESULT";
  // The order matches the page script, which reads the callbackId, status, payload and
  // keepCallback from indexes 0 to 3.
  Json arguments = Json::array({callbackId, status, result.payload, result.keepCallback});
  // Compact output with the replace handler: invalid UTF-8 in the payload is replaced instead of
  // raising an exception.
  return arguments.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string WebKitBridge::originOf(const std::string& url) { return originOfURL(url); }

}  // namespace tw
