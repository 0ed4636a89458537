#pragma once

#include <memory>

#include "platform/RunLoop.h"
#include "platform/container/ContainerLogMessage.h"
#include "platform/container/ShellPreferences.h"
#include "platform/container/ViewController.h"

namespace tw {

// Takes the launch view away when the page does not: at the start page's load event, unless the
// app's configuration says its page hides the view itself ("AutoHideLaunchScreen": "false"), and
// in any case once "LaunchScreenTimeout" seconds have passed, with a warning, so that a page that
// never says it is ready still shows. Timers run on the main loop. Main thread.
class LaunchViewAutoHide {
 public:
  static constexpr const char* kAutoHidePreference = "AutoHideLaunchScreen";
  static constexpr const char* kTimeoutPreference = "LaunchScreenTimeout";
  static constexpr double kDefaultTimeoutSeconds = 10;

  // view must outlive this object.
  LaunchViewAutoHide(const ShellPreferences& preferences, LaunchView& view, ContainerLogHandler log);

  // Starts the time-out; the launch view is up. Again for each new start (a new version's first
  // page): that page's load event hides the view as the app's first one did.
  void start();
  // The start page's load event (its first finished load since start()). Later loads change
  // nothing.
  void startPageLoaded();
  // True while the time-out hides the view: the page did not say it was ready.
  bool hidingAtTimeOut() const { return hidingAtTimeOut_; }

 private:
  void timedOut();

  LaunchView& view_;
  ContainerLogHandler log_;
  bool autoHide_;
  double timeoutSeconds_;
  bool loaded_ = false;
  bool hidingAtTimeOut_ = false;
  std::unique_ptr<Timer> timer_;
};

}  // namespace tw
