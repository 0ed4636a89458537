/*
 * Keeps the latest deep link and offers it to the page by running deliveryScript, one offer at a
 * time. The answer from the page decides whether the link is cleared or waits for the next page
 * load. Links arrive through the notification observer set up in pluginInitialize and enter at
 * deliver(). A page load during an offer only sets offerAgain_, and the offer's callback then
 * offers again.
 */
#include "platform/container/OpenURLPlugin.h"

#include "platform/Json.h"
#include "platform/container/AppOrigin.h"

namespace tw {

namespace {

constexpr const char* kModule = "OpenURL";
constexpr const char* kDelivered = "delivered";
constexpr const char* kNoHandler = "no handler";

// The link for the log, without its query and fragment: they may carry a secret (an OAuth code),
// and the log goes to the server.
std::string forTheLog(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// Written as a compact JSON string literal, and invalid UTF-8 is replaced instead of throwing, so
// any link text yields a valid script.
std::string jsonText(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

OpenURLPlugin::~OpenURLPlugin() { stopObserving(); }

void OpenURLPlugin::pluginInitialize() {
  // A non-zero token means the plug-in is already observing, so a second initialisation adds no
  // second observer.
  if (token_ != 0) {
    return;
  }
  token_ =
      NotificationCenter::defaultCenter().addObserver(kOpenURLNotification, [this](const Notification& note) {
        // A notification whose object is not a string is ignored.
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

std::string OpenURLPlugin::deliveryScript(const std::string& url, const std::string& appOrigin) {
  // window.top and window.location are unforgeable: a page cannot make itself look like the app.
  // The link is written after the check, as a JSON string literal, never spliced in as text.
  return "(function () {\n"
         "  if (window.top !== window || window.location.origin !== " +
         jsonText(appOrigin) +
         ") { return 'not the app'; }\n"
         "  if (typeof window.handleOpenURL !== 'function') { return '" +
         kNoHandler +
         "'; }\n"
         "  window.handleOpenURL(" +
         jsonText(url) + ");\n  return '" + kDelivered + "';\n})()";
}

void OpenURLPlugin::deliver(const std::string& url) {
  // Only one link is kept: a link that is still pending when a new one comes is dropped with a
  // warning.
  if (pending_) {
    log(ContainerLogMessage::Level::Warning, "Dropped the link " + forTheLog(*pending_) +
                                                 ": no page of the app was shown before the link " +
                                                 forTheLog(url) + " came");
  }
  pending_ = url;
  // Reset so that the new link gets its own "waits" line in the log.
  announcedWait_ = false;
  offerPendingURL();
}

void OpenURLPlugin::onPageLoadFinished(const PageLoadResult&) {
  // The offer's callback sees offerAgain_ and offers again, so two offers are never out at once.
  if (offering_) {
    offerAgain_ = true;
    return;
  }
  offerPendingURL();
}

void OpenURLPlugin::offerPendingURL() {
  // Without a web view or a delegate the link stays pending until a later page load or a later
  // link.
  if (!pending_ || offering_ || !webViewEngine() || !commandDelegate()) {
    return;
  }
  // Copied, because pending_ may be replaced by a newer link before the answer comes.
  const std::string url = *pending_;
  const std::string appOrigin = originOfURL(commandDelegate()->startPage());
  offering_ = true;
  offerAgain_ = false;
  webViewEngine()->evaluateScriptWithResult(
      deliveryScript(url, appOrigin),
      [weakThis = weakFactory_.weakPtr(), url](std::optional<std::string> value) {
        OpenURLPlugin* self = weakThis.get();
        if (!self) return;
        self->offering_ = false;
        // "not the app", or no value at all, leaves the link pending.
        const bool taken = value == kDelivered || value == kNoHandler;
        // The pending_ == url check keeps the answer about an older link from clearing a newer one
        // that came during the offer.
        if (taken && self->pending_ == url) {
          self->pending_.reset();
          if (value == kNoHandler) {
            self->log(
                ContainerLogMessage::Level::Warning,
                "Dropped the link " + forTheLog(url) + ": the app's page defines no window.handleOpenURL");
          }
        } else if (!taken && !self->announcedWait_) {
          self->announcedWait_ = true;
          self->log(ContainerLogMessage::Level::Info,
                    "The link " + forTheLog(url) + " waits until a page of the app is shown");
        }
        // For example, link A is out and link B comes: deliver sets pending_ to B but cannot offer
        // it, so A's answer sees pending_ != A and offers B here.
        if (self->offerAgain_ || (self->pending_ && self->pending_ != url)) self->offerPendingURL();
      });
}

void OpenURLPlugin::log(ContainerLogMessage::Level level, const std::string& text) {
  // Without a delegate the line is dropped.
  if (commandDelegate()) commandDelegate()->containerLog({level, kModule, text});
}

}  // namespace tw
