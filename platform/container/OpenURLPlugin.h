#pragma once

#include <string>

#include "platform/NotificationCenter.h"
#include "platform/container/BridgePlugin.h"

namespace tw {

// The container's built-in handling of URLs opened from outside (deep links): it observes the
// open-URL notification and hands the URL to the page's `window.handleOpenURL(url)`, when the page
// defines one. A plug-in that takes deep links over stops it with stopObserving(). Main thread.
class OpenURLPlugin : public BridgePlugin {
 public:
  static constexpr const char* kServiceName = "OpenURL";
  // Posted by the container for every URL opened from outside; the object is the URL text.
  static constexpr const char* kOpenURLNotification = "ContainerOpenURLNotification";

  OpenURLPlugin() = default;
  ~OpenURLPlugin() override;
  OpenURLPlugin(const OpenURLPlugin&) = delete;
  OpenURLPlugin& operator=(const OpenURLPlugin&) = delete;

  void pluginInitialize() override;

  // Removes the plug-in from every notification it observes.
  void stopObserving();

  bool isObserving() const { return token_ != 0; }

 private:
  void deliver(const std::string& url);

  NotificationCenter::Token token_ = 0;
};

}  // namespace tw
