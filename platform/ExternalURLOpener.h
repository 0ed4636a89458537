#pragma once

#include <memory>
#include <string>

namespace tw {

// Opens an address outside the app, with the desktop's default handler for its scheme. Any thread;
// failures go to the device log (there is no one to report them to).
class ExternalURLOpener {
 public:
  virtual ~ExternalURLOpener() = default;

  virtual void open(const std::string& url) = 0;

  // The process's opener (GIO's default-handler launch on Linux).
  static ExternalURLOpener& current();
  // Replaces it (tests). Call before components start.
  static void setCurrent(std::shared_ptr<ExternalURLOpener> opener);
};

}  // namespace tw
