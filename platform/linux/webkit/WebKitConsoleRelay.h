#pragma once

#include <webkit/webkit.h>

#include <string>

#include "platform/container/WebConsoleGate.h"
#include "platform/linux/webkit/WebKitView.h"

namespace tw {

// The page's console in the app's log. WebKitGTK 6 tells the embedder nothing of console messages
// (no signal, and web process extensions would be a second program to ship), so a user script
// wraps the page's console methods, and reports uncaught errors and unhandled rejections, and
// hands each message through a DOM event to a relay script in a script world of its own: the only
// world where the message handler exists. Both scripts run in the top frame of the app's origin
// only, and a message counts only while the view shows that origin, so no other origin reaches
// native code this way; what passes is bounded by the WebConsoleGate. Main thread.
class WebKitConsoleRelay {
 public:
  // appOrigin: scheme://host[:port] of the start page.
  WebKitConsoleRelay(WebKitView& view, std::string appOrigin, ContainerLogHandler log);
  ~WebKitConsoleRelay();
  WebKitConsoleRelay(const WebKitConsoleRelay&) = delete;
  WebKitConsoleRelay& operator=(const WebKitConsoleRelay&) = delete;

 private:
  static void onScriptMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer self);

  WebKitView& view_;
  std::string appOrigin_;
  WebConsoleGate gate_;
  gulong signalHandler_ = 0;
};

}  // namespace tw
