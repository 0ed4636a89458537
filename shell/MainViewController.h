#pragma once

#include "platform/container/ViewController.h"

namespace tw {

// The container's view controller with one change: once the view has loaded, the launch view is
// made fully visible, so the launch image covers the web view while the web application starts.
class MainViewController : public ViewController {
 public:
  void viewDidLoad() override;
};

}  // namespace tw
