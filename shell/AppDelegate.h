#pragma once

#include "platform/container/Application.h"

namespace tw {

// The application delegate: at launch it sends the container's messages (the page's console among
// them) to the app's log, gives the container a MainViewController to show and lets the container
// finish the launch.
class AppDelegate : public ApplicationDelegate {
 public:
  bool didFinishLaunching(Application& application) override;
};

}  // namespace tw
