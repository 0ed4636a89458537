#include "platform/linux/webkit/WebKitPageChannel.h"

#include <optional>

#include "platform/Json.h"
#include "platform/TextReplace.h"
#include "platform/linux/webkit/WebKitView.h"

namespace tw {

namespace {

constexpr const char* kHandlerName = "tidewellBridge";
constexpr size_t kMaxQueued = 1000;

// Runs in the channel's own world, where the message handler is visible and page scripts are not.
// Each document gets a secret of its own, which no page script can read. One request waits at a
// time; its reply is a batch of events for this document, after which the next request goes out.
// A reply that is no batch means the shell let this document go: it asks again only when shown
// anew from the page cache.
constexpr const char* kRelayScript = R"JS((function () {
  if (window !== window.top) { return; }
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var secret = Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join('');
  var origin = window.origin;
  var handler = window.webkit.messageHandlers.@HANDLER@;
  var parse = JSON.parse;
  var requests = 0;
  function post(kind, text) {
    return handler.postMessage({ kind: kind, document: secret, origin: origin, message: text });
  }
  function ask() {
    var mine = ++requests;
    post('poll', '').then(function (batch) {
      if (typeof batch !== 'string') { return; }
      var events = parse(batch);
      for (var i = 0; i < events.length; i++) {
        document.dispatchEvent(new CustomEvent(events[i][0], { detail: events[i][1] }));
      }
      if (mine === requests) { ask(); }
    }, function () {});
  }
  document.addEventListener('@SEND@', function (event) {
    if (typeof event.detail === 'string') { post('exec', event.detail); }
  });
  // A document back from the page cache is the current one again.
  window.addEventListener('pageshow', function (event) { if (event.persisted) { ask(); } });
  ask();
})();)JS";

std::optional<std::string> textProperty(JSCValue* object, const char* name) {
  JSCValue* property = jsc_value_object_get_property(object, name);
  std::optional<std::string> result;
  if (property && jsc_value_is_string(property)) {
    char* chars = jsc_value_to_string(property);
    result = chars ? chars : "";
    g_free(chars);
  }
  if (property) g_object_unref(property);
  return result;
}

void runAll(std::vector<WebKitPageChannel::DeliveryHandler> handlers, bool dispatched) {
  for (auto& handler : handlers) {
    if (handler) handler(dispatched);
  }
}

}  // namespace

WebKitPageChannel::WebKitPageChannel(WebKitView& view, std::string appOrigin)
    : view_(view), appOrigin_(std::move(appOrigin)), context_(jsc_context_new()) {
  std::string relay = replaceAll(replaceAll(kRelayScript, "@HANDLER@", kHandlerName), "@SEND@", kSendEvent);
  view_.addUserScriptForOrigin(relay, appOrigin_, kWorldName, false);
  WebKitUserContentManager* manager = view_.userContentManager();
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, kWorldName);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  signalHandler_ = g_signal_connect(manager, signal.c_str(), G_CALLBACK(&WebKitPageChannel::onMessage), this);
}

WebKitPageChannel::~WebKitPageChannel() {
  WebKitUserContentManager* manager = view_.userContentManager();
  g_signal_handler_disconnect(manager, signalHandler_);
  webkit_user_content_manager_unregister_script_message_handler(manager, kHandlerName, kWorldName);
  forgetDocument();
  g_object_unref(context_);
}

gboolean WebKitPageChannel::onMessage(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self) {
  auto* channel = static_cast<WebKitPageChannel*>(self);
  if (!jsc_value_is_object(value)) {
    channel->refuse("a bridge message that is not from the bridge's relay");
    return TRUE;
  }
  auto kind = textProperty(value, "kind");
  auto document = textProperty(value, "document");
  auto origin = textProperty(value, "origin");
  auto message = textProperty(value, "message");
  if (!kind || !document || document->empty() || !origin || !message) {
    channel->refuse("a bridge message that is not from the bridge's relay");
    return TRUE;
  }
  channel->handleMessage(*kind, *document, *origin, *message, reply);
  // A reply not kept answers itself, with undefined, as it goes.
  return TRUE;
}

void WebKitPageChannel::handleMessage(const std::string& kind, const std::string& document,
                                      const std::string& origin, const std::string& text,
                                      WebKitScriptMessageReply* reply) {
  // The origin is the sending document's own, read where no page script reaches: not the view's
  // URL, which during a navigation is already the next page's.
  if (origin != appOrigin_) {
    refuse("a bridge message from " + (origin.empty() ? std::string("an unknown origin") : origin) +
           ", not the app's origin " + appOrigin_);
    return;
  }
  if (document != current_) {
    // A new document of the app: the earlier one is gone, and with it what waited for it. What
    // waited for no document in particular, since the page load began, is this one's.
    if (!current_.empty()) forgetDocument();
    current_ = document;
  }
  if (kind == "poll") {
    if (waiting_) webkit_script_message_reply_unref(waiting_);
    waiting_ = webkit_script_message_reply_ref(reply);
    // The relay asks again only once it has dispatched the last reply's events.
    runAll(std::exchange(inFlight_, {}), true);
    flush();
  } else if (kind == "exec") {
    if (onMessage_) onMessage_(document, text);
  }
}

void WebKitPageChannel::send(const std::string& document, const std::string& event, const std::string& text,
                             DeliveryHandler done) {
  if (document.empty() || document != current_) {
    if (done) done(false);
    return;
  }
  enqueue(event, text, std::move(done));
}

void WebKitPageChannel::sendToCurrentDocument(const std::string& event, const std::string& text,
                                              DeliveryHandler done) {
  // Between a page load's start and its document's first word there is no current document yet:
  // the event waits for it.
  enqueue(event, text, std::move(done));
}

void WebKitPageChannel::enqueue(const std::string& event, const std::string& text, DeliveryHandler done) {
  if (queued_.size() >= kMaxQueued) {
    // A document that does not ask (its page busy for good) loses the oldest first.
    DeliveryHandler dropped = std::move(queuedDone_.front());
    queued_.erase(queued_.begin());
    queuedDone_.erase(queuedDone_.begin());
    if (dropped) dropped(false);
  }
  queued_.emplace_back(event, text);
  queuedDone_.push_back(std::move(done));
  flush();
}

void WebKitPageChannel::flush() {
  if (!waiting_ || queued_.empty()) return;
  Json batch = Json::array();
  for (auto& [event, text] : queued_) batch.push_back(Json::array({std::move(event), std::move(text)}));
  queued_.clear();
  const std::string encoded = batch.dump(-1, ' ', false, Json::error_handler_t::replace);
  JSCValue* value = jsc_value_new_string(context_, encoded.c_str());
  WebKitScriptMessageReply* reply = std::exchange(waiting_, nullptr);
  auto sent = std::exchange(queuedDone_, {});
  inFlight_.insert(inFlight_.end(), std::make_move_iterator(sent.begin()),
                   std::make_move_iterator(sent.end()));
  webkit_script_message_reply_return_value(reply, value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(value);
}

void WebKitPageChannel::forgetDocument() {
  current_.clear();
  queued_.clear();
  if (waiting_) webkit_script_message_reply_unref(std::exchange(waiting_, nullptr));
  runAll(std::exchange(inFlight_, {}), false);
  runAll(std::exchange(queuedDone_, {}), false);
}

void WebKitPageChannel::refuse(const std::string& reason) {
  if (onRefusal_) onRefusal_(reason);
}

}  // namespace tw
