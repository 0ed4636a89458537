#include "shell/AppDelegate.h"

#include <memory>

#include "shell/MainViewController.h"

namespace tw {

bool AppDelegate::didFinishLaunching(Application& application) {
  application.setViewController(std::make_unique<MainViewController>());
  return application.finishLaunching();
}

}  // namespace tw
