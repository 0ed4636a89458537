#include "platform/linux/webkit/WebKitPageChannel.h"

#include <memory>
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
// anew from the page cache. A document that goes (or goes to the page cache) says so: the shell
// cannot tell which window's page load ended which document.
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
  window.addEventListener('pagehide', function () { post('bye', ''); });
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

// One handler for the events of a delivery to count documents: true at the first that dispatched
// them, false once every one of them did not.
WebKitPageChannel::DeliveryHandler sharedAmong(size_t documents, WebKitPageChannel::DeliveryHandler done) {
  if (!done) return nullptr;
  struct Count {
    WebKitPageChannel::DeliveryHandler done;
    size_t left;
  };
  auto count = std::make_shared<Count>(Count{std::move(done), documents});
  return [count](bool dispatched) {
    if (!count->done) return;
    if (dispatched || --count->left == 0) std::exchange(count->done, nullptr)(dispatched);
  };
}

}  // namespace

WebKitPageChannel::WebKitPageChannel(WebKitView& view, std::string appOrigin)
    : manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(view.userContentManager()))),
      appOrigin_(std::move(appOrigin)) {
  std::string relay = replaceAll(replaceAll(kRelayScript, "@HANDLER@", kHandlerName), "@SEND@", kSendEvent);
  view.addUserScriptForOrigin(relay, appOrigin_, kWorldName, false);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_, kHandlerName, kWorldName);
  const std::string signal = std::string("script-message-with-reply-received::") + kHandlerName;
  signalHandler_ =
      g_signal_connect(manager_, signal.c_str(), G_CALLBACK(&WebKitPageChannel::onMessage), this);
}

WebKitPageChannel::~WebKitPageChannel() {
  g_signal_handler_disconnect(manager_, signalHandler_);
  webkit_user_content_manager_unregister_script_message_handler(manager_, kHandlerName, kWorldName);
  onGone_ = nullptr;
  forgetAllDocuments();
  if (context_) g_object_unref(context_);
  g_object_unref(manager_);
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
  if (kind == "bye") {
    forget(document);
    return;
  }
  Document& entry = documentSpeaking(document);
  if (kind == "poll") {
    if (entry.waiting) webkit_script_message_reply_unref(entry.waiting);
    entry.waiting = webkit_script_message_reply_ref(reply);
    // The relay asks again only once it has dispatched the last reply's events.
    runAll(std::exchange(entry.inFlight, {}), true);
    flush(entry);
  } else if (kind == "exec") {
    if (onMessage_) onMessage_(document, text);
  }
}

WebKitPageChannel::Document& WebKitPageChannel::documentSpeaking(const std::string& document) {
  if (auto known = documents_.find(document); known != documents_.end()) return known->second;
  // Bounded, in case a document never said it went.
  if (arrival_.size() >= kMaxDocuments) forget(arrival_.front());
  arrival_.push_back(document);
  // What waited for no document in particular, since the app's last document went, is this one's.
  return documents_.emplace(document, std::exchange(next_, {})).first->second;
}

void WebKitPageChannel::send(const std::string& document, const std::string& event, const std::string& text,
                             DeliveryHandler done) {
  auto entry = documents_.find(document);
  if (entry == documents_.end()) {
    if (done) done(false);
    return;
  }
  enqueue(entry->second, event, text, std::move(done));
}

void WebKitPageChannel::sendToEveryDocument(const std::string& event, const std::string& text,
                                            DeliveryHandler done) {
  if (documents_.empty()) {
    // Between a page load's start and its document's first word there is no document yet: the
    // event waits for it.
    enqueue(next_, event, text, std::move(done));
    return;
  }
  DeliveryHandler each = sharedAmong(documents_.size(), std::move(done));
  for (auto& [secret, document] : documents_) enqueue(document, event, text, each);
}

void WebKitPageChannel::enqueue(Document& document, const std::string& event, const std::string& text,
                                DeliveryHandler done) {
  if (document.queued.size() >= kMaxQueued) {
    // A document that does not ask (its page busy for good) loses the oldest first.
    DeliveryHandler dropped = std::move(document.queuedDone.front());
    document.queued.erase(document.queued.begin());
    document.queuedDone.erase(document.queuedDone.begin());
    if (dropped) dropped(false);
  }
  document.queued.emplace_back(event, text);
  document.queuedDone.push_back(std::move(done));
  flush(document);
}

void WebKitPageChannel::flush(Document& document) {
  if (!document.waiting || document.queued.empty()) return;
  Json batch = Json::array();
  for (auto& [event, text] : document.queued)
    batch.push_back(Json::array({std::move(event), std::move(text)}));
  document.queued.clear();
  const std::string encoded = batch.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Made at the first answer, when a page's message has brought JavaScriptCore up in this process
  // anyway: bringing it up installs signal handlers of its own, which must come after the crash
  // handler's, or a crash signal sent to the process is swallowed.
  if (!context_) context_ = jsc_context_new();
  JSCValue* value = jsc_value_new_string(context_, encoded.c_str());
  WebKitScriptMessageReply* reply = std::exchange(document.waiting, nullptr);
  auto sent = std::exchange(document.queuedDone, {});
  document.inFlight.insert(document.inFlight.end(), std::make_move_iterator(sent.begin()),
                           std::make_move_iterator(sent.end()));
  webkit_script_message_reply_return_value(reply, value);
  webkit_script_message_reply_unref(reply);
  g_object_unref(value);
}

void WebKitPageChannel::forget(const std::string& document) {
  auto entry = documents_.find(document);
  if (entry == documents_.end()) return;
  Document gone = std::move(entry->second);
  documents_.erase(entry);
  std::erase(arrival_, document);
  if (gone.waiting) webkit_script_message_reply_unref(gone.waiting);
  runAll(std::move(gone.inFlight), false);
  runAll(std::move(gone.queuedDone), false);
  if (onGone_) onGone_(document);
}

void WebKitPageChannel::forgetAllDocuments() {
  while (!arrival_.empty()) forget(arrival_.front());
  runAll(std::exchange(next_, {}).queuedDone, false);
}

void WebKitPageChannel::refuse(const std::string& reason) {
  if (onRefusal_) onRefusal_(reason);
}

}  // namespace tw
