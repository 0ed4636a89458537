#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/container/BridgeCommand.h"
#include "platform/container/BridgeResult.h"
#include "platform/linux/webkit/WebKitView.h"

namespace tw {

// The page's side of the plug-in bridge and its one message channel.
//
// The page world gets `tidewell.exec(service, action, args, onSuccess, onError)`, its Promise form
// `tidewell.execPromise(service, action, args)`, `tidewell.addListener(callbackId, onSuccess,
// onError)` for fixed callback identifiers, and the "deviceready" document event (or
// `tidewell.onDeviceReady(handler)`) once the document is parsed. Script messages carry no frame or
// origin, so the message handler lives in a script world of its own whose relay script runs only in
// the top frame of the app's host; the page reaches it through a DOM event. The relay stamps each
// message with its document's origin and a secret of that document, both out of page scripts' reach:
// only messages of the app's origin are commands, and a command's answers go back to the document
// that sent it (through the same world), never to whatever page the view shows by then. A window
// the app's page opens shares its opener's user content (WebKit gives the pages of such a window
// the opener's), so one bridge serves every window of the app: answers go out to each of its views,
// and only the document holding the answer's secret takes it. Main thread only.
class WebKitBridge {
 public:
  using CommandHandler = std::function<void(const BridgeCommand& command)>;
  // A message that is no command, and why it was refused (the page gets the reason as an error
  // answer when the message had a callback identifier).
  using RefusalHandler = std::function<void(const std::string& reason)>;

  // appOrigin: scheme://host[:port] of the start page.
  WebKitBridge(WebKitView& view, std::string appOrigin, CommandHandler onCommand, RefusalHandler onRefusal);
  ~WebKitBridge();
  WebKitBridge(const WebKitBridge&) = delete;
  WebKitBridge& operator=(const WebKitBridge&) = delete;

  // Hands result to the page's callback callbackId. Main thread.
  void deliver(const BridgeResult& result, const std::string& callbackId);

  // The views of the windows the app's pages open, which share this bridge; view must stay until
  // removed (the bridge's own view stays always).
  void addView(WebKitView& view);
  void removeView(WebKitView& view);

  // A document that never said it went is forgotten after this many newer ones.
  static constexpr size_t kMaxLiveDocuments = 64;

  // scheme://host[:port] of url, lower case; empty when url has none.
  static std::string originOf(const std::string& url);

  // The script world of the bridge's relay, out of page scripts' reach.
  static constexpr const char* kWorldName = "tidewell-bridge";

  // The answer as the page's delivery takes it: [callbackId, status, payload, keepCallback].
  static std::string resultMessage(const BridgeResult& result, const std::string& callbackId);

 private:
  static void onScriptMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer self);
  void handleMessage(const std::string& kind, const std::string& document, const std::string& origin,
                     const std::string& message);
  void forgetDocument(const std::string& document);

  WebKitView& view_;
  std::string appOrigin_;
  CommandHandler onCommand_;
  RefusalHandler onRefusal_;
  std::vector<WebKitView*> views_;
  gulong signalHandler_ = 0;
  // The secrets of the app's documents that are there (oldest first), and of the sender of each
  // command waiting for answers.
  std::vector<std::string> liveDocuments_;
  std::map<std::string, std::string> callbackDocuments_;
};

}  // namespace tw
