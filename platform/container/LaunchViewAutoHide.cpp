/*
 * Reads two preferences once, then hides the launch view at whichever comes first: the first
 * start-page load after start(), when auto-hide is on, or the time-out scheduled on the main loop.
 * start() resets the load flag and schedules a fresh timer, so each new start page gets its own
 * load hide and time-out.
 */
#include "platform/container/LaunchViewAutoHide.h"

#include <chrono>
#include <cmath>
#include <sstream>
#include <utility>

namespace tw {

LaunchViewAutoHide::LaunchViewAutoHide(const ShellPreferences& preferences, LaunchView& view,
                                       ContainerLogHandler log)
    : view_(view),
      log_(std::move(log)),
      autoHide_(preferences.getBool(kAutoHidePreference, true)),
      timeoutSeconds_(kDefaultTimeoutSeconds) {
  // An absent preference keeps the 10-second default without a warning.
  if (!preferences.get(kTimeoutPreference)) {
    return;
  }
  // The NAN fallback fails both comparisons below, so a value that is not a number ends in the
  // warning, as do "0", "-5" or anything above 86400.
  const double given = preferences.getNumber(kTimeoutPreference, NAN);
  // A time-out that never fires would leave a page that never says it is ready covered for good.
  if (given > 0 && given <= 24 * 3600) {
    timeoutSeconds_ = given;
    return;
  }
  log_({ContainerLogMessage::Level::Warning, "LaunchScreen",
        "\"" + std::string(kTimeoutPreference) + "\" must be a number of seconds above 0, not \"" +
            *preferences.get(kTimeoutPreference) + "\"; using " +
            std::to_string(static_cast<int>(kDefaultTimeoutSeconds))});
}

void LaunchViewAutoHide::start() {
  loaded_ = false;
  const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(timeoutSeconds_));
  timer_ = RunLoop::main().scheduleTimer(delay, Duration::zero(), [this] { timedOut(); });
}

void LaunchViewAutoHide::startPageLoaded() {
  // The load is marked seen even when auto-hide is off, so only the first load after start() could
  // ever hide the view.
  if (std::exchange(loaded_, true) || !autoHide_) {
    return;
  }
  timer_.reset();
  view_.setHidden(true);
}

void LaunchViewAutoHide::timedOut() {
  timer_.reset();
  // Already hidden by the page or the load event: nothing to warn about.
  if (view_.isHidden()) {
    return;
  }
  std::ostringstream seconds;
  seconds << timeoutSeconds_;
  log_({ContainerLogMessage::Level::Warning, "LaunchScreen",
        "The launch screen was still shown " + seconds.str() +
            " s after the start: hidden now. The page hides it " +
            "with tidewell.exec('LaunchScreen', 'hide') once it is ready, or the shell hides it at the "
            "start " +
            "page's load event unless \"" + kAutoHidePreference + "\" is \"false\""});
  // hidingAtTimeOut() is true only during this setHidden call, so code reacting to the hide can
  // tell it from the page's own.
  hidingAtTimeOut_ = true;
  view_.setHidden(true);
  hidingAtTimeOut_ = false;
}

}  // namespace tw
