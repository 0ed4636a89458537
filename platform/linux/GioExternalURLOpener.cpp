/*
 * Opens URLs with the desktop's default handler through GIO. It keeps one replaceable process-wide
 * opener, made as the GIO one on first use and guarded by a single mutex.
 */
#include <gio/gio.h>

#include <mutex>

#include "platform/DeviceLog.h"
#include "platform/ExternalURLOpener.h"

namespace tw {

namespace {

class GioExternalURLOpener final : public ExternalURLOpener {
 public:
  void open(const std::string& url) override {
    GError* error = nullptr;
    // A failed launch is only logged; callers learn nothing of it.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      deviceLog("ExternalURLOpener",
                "Could not open " + url + ": " + (error ? error->message : "unknown error"));
      g_clear_error(&error);
    }
  }
};

std::mutex openerMutex;
std::shared_ptr<ExternalURLOpener>& openerSlot() {
  static std::shared_ptr<ExternalURLOpener> opener = std::make_shared<GioExternalURLOpener>();
  return opener;
}

}  // namespace

ExternalURLOpener& ExternalURLOpener::current() {
  std::lock_guard lock(openerMutex);
  return *openerSlot();
}

void ExternalURLOpener::setCurrent(std::shared_ptr<ExternalURLOpener> opener) {
  std::lock_guard lock(openerMutex);
  // A null opener is ignored, so the slot is never empty.
  if (opener) openerSlot() = std::move(opener);
}

}  // namespace tw
