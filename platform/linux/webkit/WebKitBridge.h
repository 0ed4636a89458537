#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <string>

#include "platform/container/BridgeCommand.h"
#include "platform/container/BridgeResult.h"
#include "platform/linux/webkit/WebKitView.h"

namespace tw {

// The page's side of the plug-in bridge, on the view's page channel (WebKitPageChannel).
//
// The page world gets `tidewell.exec(service, action, args, onSuccess, onError)`, its Promise form
// `tidewell.execPromise(service, action, args)`, `tidewell.addListener(callbackId, onSuccess,
// onError)` for fixed callback identifiers, and the "deviceready" document event (or
// `tidewell.onDeviceReady(handler)`) once the document is parsed. Commands travel as the channel's
// messages, which only documents of the app's origin can send; a command's answers go back to the
// document that sent it, never to whatever page the view shows by then, and answers on a fixed
// callback identifier to every document of the app, in each of its windows (the channel serves
// the views related to the bridge's, and the bridge's page script reaches their pages with the
// shared user content). An answer gives the page no user activation. Main thread only.
class WebKitBridge {
 public:
  using CommandHandler = std::function<void(const BridgeCommand& command)>;
  // A message that is no command, and why it was refused (the page gets the reason as an error
  // answer when the message had a callback identifier).
  using RefusalHandler = std::function<void(const std::string& reason)>;

  // view must have a page channel (an app origin).
  WebKitBridge(WebKitView& view, CommandHandler onCommand, RefusalHandler onRefusal);
  ~WebKitBridge();
  WebKitBridge(const WebKitBridge&) = delete;
  WebKitBridge& operator=(const WebKitBridge&) = delete;

  // Hands result to the page's callback callbackId. Main thread.
  void deliver(const BridgeResult& result, const std::string& callbackId);

  // scheme://host[:port] of url, lower case; empty when url has none.
  static std::string originOf(const std::string& url);

  // The script world of the bridge's relay, out of page scripts' reach.
  static constexpr const char* kWorldName = WebKitPageChannel::kWorldName;

  // The answer as the page's delivery takes it: [callbackId, status, payload, keepCallback].
  static std::string resultMessage(const BridgeResult& result, const std::string& callbackId);

 private:
  void handleMessage(const std::string& document, const std::string& message);

  WebKitView& view_;
  WebKitPageChannel& channel_;
  CommandHandler onCommand_;
  RefusalHandler onRefusal_;
  WebKitUserScript* pageScript_ = nullptr;
  // The sender of each command waiting for answers.
  std::map<std::string, std::string> callbackDocuments_;
};

}  // namespace tw
