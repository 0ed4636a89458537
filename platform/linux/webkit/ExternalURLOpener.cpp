/*
 * Hands url to GIO's default-handler launcher with no launch context; on failure it logs GIO's
 * message, or "unknown", and frees the error.
 */
#include "platform/linux/webkit/ExternalURLOpener.h"

#include <gio/gio.h>

#include "platform/DeviceLog.h"

namespace tw {

bool openExternalURL(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    deviceLog("WebKitContainer",
              "cannot open " + url + " outside the app: " + (error ? error->message : "unknown"));
    if (error) {
      g_error_free(error);
    }
    return false;
  }
  return true;
}

}  // namespace tw
