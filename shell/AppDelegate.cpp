/*
 * At launch, routes container messages to the app log, installs a MainViewController and returns
 * the container's own launch result.
 */
#include "shell/AppDelegate.h"

#include <memory>

#include "shell/MainViewController.h"
#include "shell/TWContainerLog.h"

namespace tw {

bool AppDelegate::didFinishLaunching(Application& application) {
  application.setLogHandler(&logContainerMessage);
  application.setViewController(std::make_unique<MainViewController>());
  return application.finishLaunching();
}

}  // namespace tw
