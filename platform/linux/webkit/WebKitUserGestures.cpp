/*
 * Installs a script that runs at document start in every frame, in the bridge's world, and posts a
 * message for each trusted input event. Each message records whether it came from a top frame
 * whose origin equals the app's, together with the time it arrived. The destructor undoes the
 * registration in reverse order.
 */
#include "platform/linux/webkit/WebKitUserGestures.h"

#include "platform/linux/webkit/WebKitBridge.h"

namespace tw {

namespace {

constexpr const char* kHandlerName = "tidewellGesture";

// Capture listeners on the window, added before any page script runs, hear each event first.
constexpr const char* kReportScript = R"JS((function () {
  var top = window === window.top;
  var origin = window.origin;
  function report(event) {
    if (event.isTrusted) {
      window.webkit.messageHandlers.tidewellGesture.postMessage({ top: top, origin: origin });
    }
  }
  ['pointerdown', 'mousedown', 'click', 'auxclick', 'keydown', 'touchend'].forEach(function (type) {
    window.addEventListener(type, report, true);
  });
})();)JS";

}  // namespace

WebKitUserGestures::WebKitUserGestures(WebKitView& view, std::string appOrigin)
    : view_(view), appOrigin_(std::move(appOrigin)) {
  WebKitUserContentManager* manager = view_.userContentManager();
  // The script and the message handler use the same world, WebKitBridge::kWorldName, so the
  // script's postMessage reaches the handler registered below. script_ keeps its own reference
  // until the destructor.
  script_ = webkit_user_script_new_for_world(kReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                             WebKitBridge::kWorldName, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script_);
  webkit_user_content_manager_register_script_message_handler(manager, kHandlerName,
                                                              WebKitBridge::kWorldName);
  std::string signal = std::string("script-message-received::") + kHandlerName;
  signalHandler_ =
      g_signal_connect(manager, signal.c_str(), G_CALLBACK(&WebKitUserGestures::onMessage), this);
}

WebKitUserGestures::~WebKitUserGestures() {
  WebKitUserContentManager* manager = view_.userContentManager();
  // The signal is disconnected first, so no message arrives while the handler and the script are
  // being removed.
  g_signal_handler_disconnect(manager, signalHandler_);
  webkit_user_content_manager_unregister_script_message_handler(manager, kHandlerName,
                                                                WebKitBridge::kWorldName);
  webkit_user_content_manager_remove_script(manager, script_);
  webkit_user_script_unref(script_);
}

void WebKitUserGestures::onMessage(WebKitUserContentManager*, JSCValue* value, gpointer self) {
  auto* gestures = static_cast<WebKitUserGestures*>(self);
  bool inAppTopFrame = false;
  if (jsc_value_is_object(value)) {
    JSCValue* top = jsc_value_object_get_property(value, "top");
    JSCValue* origin = jsc_value_object_get_property(value, "origin");
    // Only a boolean true top with a string origin can count. {top: true, origin: appOrigin_}
    // gives true. A frame's report {top: false, ...}, or any other origin, gives false.
    if (jsc_value_is_boolean(top) && jsc_value_to_boolean(top) && jsc_value_is_string(origin)) {
      char* text = jsc_value_to_string(origin);
      inAppTopFrame = text && gestures->appOrigin_ == text;
      g_free(text);
    }
    // Each property comes back as a new reference, released here whether or not it was used.
    g_object_unref(top);
    g_object_unref(origin);
  }
  // Every report overwrites both fields. A gesture in another frame right after one in the app's
  // top frame therefore makes lastGestureInAppTopFrame() false.
  gestures->lastInAppTopFrame_ = inAppTopFrame;
  gestures->lastGestureTime_ = std::chrono::steady_clock::now();
}

}  // namespace tw
