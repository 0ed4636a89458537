#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <map>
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
// One channel serves the view it was made for and every view related to it (the windows its pages
// open): WebKit runs their pages with the same user content manager, so their relays post to the
// same handler, and a message does not say which view it came from. So the channel keeps every
// document of the app that is there, in whichever window, each with its own waiting request. A
// document is there from its first message until it goes (the relay says so on pagehide; a
// document back from the page cache speaks again) or its web process ends; what waited for it is
// dropped. Main thread only.
class WebKitPageChannel {
 public:
  // A message of a document of the app (its secret) for the shell.
  using MessageHandler = std::function<void(const std::string& document, const std::string& text)>;
  // A message refused, and why.
  using RefusalHandler = std::function<void(const std::string& reason)>;
  // A document of the app went; nothing reaches it any more.
  using DocumentGoneHandler = std::function<void(const std::string& document)>;
  // Runs once: true once a document has dispatched the event, false when none did (they were
  // gone first, or there was none).
  using DeliveryHandler = std::function<void(bool dispatched)>;

  // The relay's script world.
  static constexpr const char* kWorldName = "tidewell-bridge";
  // The DOM event a page dispatches, with a text detail, to send the shell a message.
  static constexpr const char* kSendEvent = "tidewell-bridge-exec";
  // A document that never said it went (its page closed with its window) is forgotten once this
  // many newer ones are there.
  static constexpr size_t kMaxDocuments = 64;

  // appOrigin: scheme://host[:port] of the start page. The channel serves view's user content
  // manager, and so the views related to view too; it may outlive view.
  WebKitPageChannel(WebKitView& view, std::string appOrigin);
  ~WebKitPageChannel();
  WebKitPageChannel(const WebKitPageChannel&) = delete;
  WebKitPageChannel& operator=(const WebKitPageChannel&) = delete;

  void setMessageHandler(MessageHandler handler) { onMessage_ = std::move(handler); }
  void setRefusalHandler(RefusalHandler handler) { onRefusal_ = std::move(handler); }
  void setDocumentGoneHandler(DocumentGoneHandler handler) { onGone_ = std::move(handler); }

  const std::string& appOrigin() const { return appOrigin_; }
  // How many documents of the app are there now.
  size_t documentCount() const { return documents_.size(); }

  // Dispatches event with detail text in document. When document is not there, nothing is sent
  // and done(false) runs at once. At most a thousand events wait for a document: past that the
  // oldest are dropped.
  void send(const std::string& document, const std::string& event, const std::string& text,
            DeliveryHandler done = nullptr);
  // Dispatches event in every document of the app there is, in every window; while there is none
  // (a page load under way), in the next one that speaks.
  void sendToEveryDocument(const std::string& event, const std::string& text, DeliveryHandler done = nullptr);

  // Every document is gone (the web process ended), and what waited for the next one.
  void forgetAllDocuments();

 private:
  struct Document {
    WebKitScriptMessageReply* waiting = nullptr;              // its request
    std::vector<std::pair<std::string, std::string>> queued;  // events for it: name, detail
    std::vector<DeliveryHandler> queuedDone;                  // of the queued events
    std::vector<DeliveryHandler> inFlight;                    // of the events of the last reply
  };

  static gboolean onMessage(WebKitUserContentManager* manager, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self);
  void handleMessage(const std::string& kind, const std::string& document, const std::string& origin,
                     const std::string& text, WebKitScriptMessageReply* reply);
  // The entry of a document that speaks; a new one takes what waited for the next document.
  Document& documentSpeaking(const std::string& document);
  void enqueue(Document& document, const std::string& event, const std::string& text, DeliveryHandler done);
  // Answers the document's waiting request with everything queued for it.
  void flush(Document& document);
  void forget(const std::string& document);
  void refuse(const std::string& reason);

  WebKitUserContentManager* manager_;  // a reference of the channel's
  const std::string appOrigin_;
  MessageHandler onMessage_;
  RefusalHandler onRefusal_;
  DocumentGoneHandler onGone_;
  JSCContext* context_ = nullptr;  // makes the reply values; from the first one on
  gulong signalHandler_ = 0;

  std::map<std::string, Document> documents_;  // by secret
  std::vector<std::string> arrival_;           // the secrets, oldest first
  Document next_;                              // never waiting: what the next new document takes
};

}  // namespace tw
