#pragma once

#include <string>

namespace tw {

// What the bridge loader plug-in does: install its URL protocol, and vet navigations.
class TWBridgeLoaderEngine {
 public:
  virtual ~TWBridgeLoaderEngine() = default;

  // Installs the URL protocol at the front of the shell's protocol list.
  virtual void deploy() = 0;
  // False cancels the navigation (an "external:" address, opened outside the app instead).
  virtual bool shouldAllowNavigation(const std::string& url, bool userInitiated) = 0;
};

}  // namespace tw
