#pragma once

#include "platform/container/Application.h"

namespace tw {

// The application delegate: at launch it gives the container a MainViewController to show and
// lets the container finish the launch.
class AppDelegate : public ApplicationDelegate {
 public:
  bool didFinishLaunching(Application& application) override;
};

}  // namespace tw
