/*
 * Answers the page's "hide" and "show" actions by toggling the launch view and replying OK, or an
 * error when there is no view controller or launch view; other actions return false.
 */
#include "platform/container/LaunchScreenPlugin.h"

#include "platform/container/ViewController.h"

namespace tw {

bool LaunchScreenPlugin::execute(const BridgeCommand& command) {
  if (command.action != "hide" && command.action != "show") {
    return false;
  }
  LaunchView* launch = viewController() ? viewController()->launchView() : nullptr;
  if (!launch) {
    commandDelegate()->sendResult(BridgeResult::error("no launch view"), command.callbackId);
    return true;
  }
  bool show = command.action == "show";
  if (show) {
    // Opacity is reset only on show; hide leaves it unchanged.
    launch->setAlpha(1.0);
  }
  launch->setHidden(!show);
  commandDelegate()->sendResult(BridgeResult::ok(), command.callbackId);
  return true;
}

}  // namespace tw
