#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>

#include "platform/container/BridgeCommand.h"
#include "platform/container/BridgeResult.h"
#include "platform/linux/webkit/WebKitView.h"

namespace tw {

// The page's side of the plug-in bridge and its one message channel.
//
// The page world gets `tidewell.exec(service, action, args, onSuccess, onError)`, its Promise form
// `tidewell.execPromise(service, action, args)`, `tidewell.addListener(callbackId, onSuccess,
// onError)` for fixed callback identifiers, and the "deviceready" document event (or
// `tidewell.onDeviceReady(handler)`) once the document is parsed. Script messages carry no frame or origin,
// so the message handler lives in a script world of its own whose relay script runs only in the top frame of
// the app's origin; the page reaches it through a DOM event. A cross-origin frame has neither the API nor the
// handler. Messages are also checked against the view's current origin, and results go only to a page of that
// origin. Main thread only.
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

  // scheme://host[:port] of url, lower case; empty when url has none.
  static std::string originOf(const std::string& url);

  // The script a result is delivered with.
  static std::string deliveryScript(const BridgeResult& result, const std::string& callbackId);

 private:
  static void onScriptMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer self);
  void handleMessage(const std::string& message);

  WebKitView& view_;
  std::string appOrigin_;
  CommandHandler onCommand_;
  RefusalHandler onRefusal_;
  gulong signalHandler_ = 0;
};

}  // namespace tw
