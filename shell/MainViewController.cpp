/*
 * Makes the launch view fully opaque once the base view has loaded.
 */
#include "shell/MainViewController.h"

namespace tw {

void MainViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  if (LaunchView* launch = launchView()) {
    launch->setAlpha(1.0);
  }
}

}  // namespace tw
