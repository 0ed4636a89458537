#include "platform/container/OpenURLPlugin.h"

#include "platform/Json.h"

namespace tw {

OpenURLPlugin::~OpenURLPlugin() { stopObserving(); }

void OpenURLPlugin::pluginInitialize() {
  if (token_ != 0) {
    return;
  }
  token_ =
      NotificationCenter::defaultCenter().addObserver(kOpenURLNotification, [this](const Notification& note) {
        if (note.object.is_string()) {
          deliver(note.object.get<std::string>());
        }
      });
}

void OpenURLPlugin::stopObserving() {
  if (token_ != 0) {
    NotificationCenter::defaultCenter().removeObserver(token_);
    token_ = 0;
  }
}

void OpenURLPlugin::deliver(const std::string& url) {
  if (!webViewEngine()) {
    return;
  }
  // The URL goes in as a JSON string literal, never spliced into the script as text.
  webViewEngine()->evaluateScript("if (typeof window.handleOpenURL === 'function') { window.handleOpenURL(" +
                                  Json(url).dump(-1, ' ', false, Json::error_handler_t::replace) + "); }");
}

}  // namespace tw
