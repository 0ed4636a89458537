#pragma once

#include <webkit/webkit.h>

#include <chrono>
#include <string>

#include "platform/linux/webkit/WebKitView.h"

namespace tw {

// Where the user's latest gesture landed: in the top frame of the app's own page, or elsewhere (a
// frame, a page of another origin). WebKit says whether a navigation comes from a gesture, but not
// from which frame. A script in the bridge's world, in every frame, reports each trusted input
// event before the page's own handlers see it, so the latest report names the frame the gesture
// was in. Main thread only.
class WebKitUserGestures {
 public:
  // appOrigin: scheme://host[:port] of the start page.
  WebKitUserGestures(WebKitView& view, std::string appOrigin);
  ~WebKitUserGestures();
  WebKitUserGestures(const WebKitUserGestures&) = delete;
  WebKitUserGestures& operator=(const WebKitUserGestures&) = delete;

  // Whether the latest gesture was in the top frame of a page of the app's origin.
  bool lastGestureInAppTopFrame() const { return lastInAppTopFrame_; }
  // Whether the latest gesture was there and no longer ago than within: a request of the page that
  // follows it comes from the user's action (as a browser's transient activation).
  bool recentGestureInAppTopFrame(std::chrono::steady_clock::duration within) const {
    return lastInAppTopFrame_ && std::chrono::steady_clock::now() - lastGestureTime_ <= within;
  }

 private:
  static void onMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer self);

  WebKitView& view_;
  std::string appOrigin_;
  WebKitUserScript* script_ = nullptr;
  gulong signalHandler_ = 0;
  bool lastInAppTopFrame_ = false;
  std::chrono::steady_clock::time_point lastGestureTime_;
};

}  // namespace tw
