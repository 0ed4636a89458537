#pragma once

#include <optional>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/WeakPtr.h"
#include "platform/container/BridgePlugin.h"

namespace tw {

// The container's built-in handling of URLs opened from outside (deep links): it observes the
// open-URL notification and hands the URL to `window.handleOpenURL(url)` of the app's page, when
// that page defines one. Only a top-frame document of the app's origin gets it: a link often
// carries a secret (an OAuth code), and the view may be showing another site's page. While no page
// of the app is shown the link waits, and is offered again after each page load; a newer link
// replaces it (the older one is dropped, with a line in the log). A plug-in that takes deep links
// over stops it with stopObserving(). Main thread.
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
  void onPageLoadFinished(const PageLoadResult& result) override;

  // Removes the plug-in from every notification it observes.
  void stopObserving();

  bool isObserving() const { return token_ != 0; }
  // The link waiting for a page of the app.
  const std::optional<std::string>& pendingURL() const { return pending_; }

  // The script that hands url to the page: it checks, in the document it runs in, that this is a
  // top-frame document of appOrigin before the link is touched, and gives "delivered",
  // "no handler" or "not the app".
  static std::string deliveryScript(const std::string& url, const std::string& appOrigin);

 private:
  void deliver(const std::string& url);
  void offerPendingURL();
  void log(ContainerLogMessage::Level level, const std::string& text);

  NotificationCenter::Token token_ = 0;
  std::optional<std::string> pending_;
  // An offer is out: its answer decides before the link is offered again.
  bool offering_ = false;
  // A page loaded while the offer was out: offer again when it was not taken.
  bool offerAgain_ = false;
  // The log said the pending link waits.
  bool announcedWait_ = false;
  WeakPtrFactory<OpenURLPlugin> weakFactory_{this};
};

}  // namespace tw
