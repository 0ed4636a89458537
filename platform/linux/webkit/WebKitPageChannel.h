#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tw {

class WebKitView;

// The way between the shell and the app's top-level documents, both ways, without running script
// in the page: every native-to-page delivery goes through here.
//
// A relay script in a script world of its own (out of page scripts' reach), in the top frame of
// the app's host only, gives each document a secret and stamps each message with it and with the
// document's own origin: messages of any other origin are refused. A page sends by dispatching
// the DOM event kSendEvent with a text detail. Towards the page nothing is evaluated: the relay
// keeps one request waiting (a script message with a reply), and each reply hands its document a
// batch of DOM events (CustomEvent, text detail), after which the relay asks again. WebKit runs
// evaluated script as a user gesture, so a delivery by evaluation would let the page write the
// clipboard or open a file chooser without a click; a reply to a message gives no activation.
//
// Only the document that spoke last, the current one, is served; a new document of the app, a new
// page load and the end of the web process end the earlier document's turn, and what waited for it
// is dropped. Main thread only.
class WebKitPageChannel {
 public:
  // A message of the current document (its secret) for the shell.
  using MessageHandler = std::function<void(const std::string& document, const std::string& text)>;
  // A message refused, and why.
  using RefusalHandler = std::function<void(const std::string& reason)>;
  // Runs once: true once the document has dispatched the event, false when it is gone first.
  using DeliveryHandler = std::function<void(bool dispatched)>;

  // The relay's script world.
  static constexpr const char* kWorldName = "tidewell-bridge";
  // The DOM event a page dispatches, with a text detail, to send the shell a message.
  static constexpr const char* kSendEvent = "tidewell-bridge-exec";

  // appOrigin: scheme://host[:port] of the start page.
  WebKitPageChannel(WebKitView& view, std::string appOrigin);
  ~WebKitPageChannel();
  WebKitPageChannel(const WebKitPageChannel&) = delete;
  WebKitPageChannel& operator=(const WebKitPageChannel&) = delete;

  void setMessageHandler(MessageHandler handler) { onMessage_ = std::move(handler); }
  void setRefusalHandler(RefusalHandler handler) { onRefusal_ = std::move(handler); }

  const std::string& appOrigin() const { return appOrigin_; }
  // The secret of the current document; empty while there is none.
  const std::string& currentDocument() const { return current_; }

  // Dispatches event with detail text in document, or in the current document (while there is
  // none, after a page load committed, in the next document of the app that speaks). When document
  // is not the current one, nothing is sent and done(false) runs at once. At most a thousand
  // events wait for a document: past that the oldest are dropped.
  void send(const std::string& document, const std::string& event, const std::string& text,
            DeliveryHandler done = nullptr);
  void sendToCurrentDocument(const std::string& event, const std::string& text,
                             DeliveryHandler done = nullptr);

  // The view's document is gone (a new page load committed, or the web process ended).
  void forgetDocument();

 private:
  static gboolean onMessage(WebKitUserContentManager* manager, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self);
  void handleMessage(const std::string& kind, const std::string& document, const std::string& origin,
                     const std::string& text, WebKitScriptMessageReply* reply);
  void enqueue(const std::string& event, const std::string& text, DeliveryHandler done);
  // Answers the waiting request with everything queued.
  void flush();
  void refuse(const std::string& reason);

  WebKitView& view_;
  const std::string appOrigin_;
  MessageHandler onMessage_;
  RefusalHandler onRefusal_;
  JSCContext* context_ = nullptr;  // makes the reply values
  gulong signalHandler_ = 0;

  std::string current_;
  WebKitScriptMessageReply* waiting_ = nullptr;              // the current document's request
  std::vector<std::pair<std::string, std::string>> queued_;  // events for it: name, detail
  std::vector<DeliveryHandler> queuedDone_;                  // of the queued events
  std::vector<DeliveryHandler> inFlight_;                    // of the events of the last reply
};

}  // namespace tw
