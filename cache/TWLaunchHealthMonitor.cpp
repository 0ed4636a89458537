#include "cache/TWLaunchHealthMonitor.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "cache/TWCacheEngineProtocol.h"
#include "cache/TWCacheLogging.h"
#include "cache/TWCacheUpdateChannel.h"
#include "logging/TWLogger.h"
#include "platform/container/ViewController.h"
#include "platform/container/WebViewEngine.h"

namespace tw {
namespace {

std::string secondsText(Duration duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::round(seconds * 10) / 10);
  return text;
}

}  // namespace

TWLaunchHealthMonitor::TWLaunchHealthMonitor(TWCacheEngineProtocol& engine, TWCacheUpdateChannel& channel,
                                             WebViewEngine* webView, LaunchView* launchView,
                                             std::string startPage, Duration timeout)
    : engine_(engine),
      channel_(channel),
      webView_(webView),
      launchView_(launchView),
      startPage_(std::move(startPage)),
      timeout_(timeout) {}

TWLaunchHealthMonitor::~TWLaunchHealthMonitor() = default;

void TWLaunchHealthMonitor::pageLoadStarted() {
  // A start under watch keeps its deadline: a page that reloads itself cannot stay on trial.
  if (version_) return;
  version_ = engine_.versionOnTrial();
  if (!version_) return;
  cacheLogWarning(TWLogger::sharedInstance(), "Version " + *version_ + " starts on trial: it has " +
                                                  secondsText(timeout_) + " s to be ready");
  // The new version shows itself when it is ready, as at the app's start.
  if (launchView_) {
    launchView_->coverForNewStart();
  }
  std::weak_ptr<TWLaunchHealthMonitor*> weak = self_;
  deadline_ = RunLoop::main().scheduleTimer(timeout_, Duration::zero(), [weak] {
    auto self = weak.lock();
    if (!self) return;
    TWLaunchHealthMonitor& monitor = **self;
    const bool hung = monitor.webView_ && !monitor.webView_->isWebProcessResponsive();
    monitor.unhealthy("the page was not ready within " + secondsText(monitor.timeout_) + " s" +
                          (hung ? " (the web process stopped answering)" : ""),
                      hung);
  });
  if (!startPage_.empty() && !engine_.runningVersionHolds(startPage_)) {
    unhealthy("the start page " + startPage_ + " is not part of version " + *version_, false);
  }
}

void TWLaunchHealthMonitor::pageLoadFinished(const PageLoadResult& result) {
  if (!version_) return;
  if (result.error) {
    unhealthy("the page " + result.url + " failed to load: " + *result.error, false);
  } else if (result.statusCode >= 400) {
    unhealthy("the page " + result.url + " answered HTTP " + std::to_string(result.statusCode), false);
  }
}

void TWLaunchHealthMonitor::pageReady() {
  if (!version_) return;
  const std::string version = *std::exchange(version_, std::nullopt);
  deadline_.reset();
  engine_.confirmHealthyStart(version);
}

void TWLaunchHealthMonitor::webProcessTerminated(const std::string& reason) {
  if (!version_) return;
  unhealthy(reason, false);
}

void TWLaunchHealthMonitor::unhealthy(const std::string& reason, bool endWebProcess) {
  const std::string version = *std::exchange(version_, std::nullopt);
  deadline_.reset();
  const auto rollback = engine_.rollBackUnhealthyStart(version, reason);
  if (!rollback) {
    cacheLogWarning(TWLogger::sharedInstance(),
                    "Version " + version + " started unhealthy (" + reason + ") but is no longer on trial");
    return;
  }
  cacheLogError(TWLogger::sharedInstance(),
                "Version " + version + " did not start healthy: " + reason + ". Rolled back to version " +
                    rollback->toVersion +
                    (rollback->toShippedCopy ? " (the copy shipped with the app)" : ""));
  channel_.fireOnRollbackEvent(version, rollback->toVersion, reason);
  if (!webView_) return;
  if (endWebProcess) webView_->terminateWebProcess();
  // Not from inside the web view's own signal: the load starts once it has returned. Afresh: the
  // version left used the same addresses, and the view keeps what it loaded.
  std::weak_ptr<TWLaunchHealthMonitor*> weak = self_;
  RunLoop::main().post([weak] {
    if (auto self = weak.lock()) (*self)->webView_->loadURLAfresh((*self)->startPage_);
  });
}

}  // namespace tw
