#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/RunLoop.h"
#include "platform/container/BridgePlugin.h"

namespace tw {

class LaunchView;
class TWCacheEngineProtocol;
class TWCacheUpdateChannel;
class WebViewEngine;
struct TWRollback;

// Watches the first start of a version on trial in the web view and gives the verdict.
//
// A start begins with the first page load while the running version is on trial: the launch view
// covers the page again, and the page has the time-out to be ready: to hide the launch view (or to
// let the container hide it at its load event), or to say so with TWCache "notifyAppReady". The
// start is unhealthy when the version lacks the app's start page, a page load fails (a network
// error, or an HTTP error status from the cache), the web process ends, or the time-out passes
// (a hung web process is ended first). An unhealthy start is rolled back in the engine, logged as an
// error, told to the page on the cache channel (after it says "deviceready"), and the start page is
// loaded again from the version now running.
//
// Main thread: the container raises every hook there, and the deadline fires on the main run loop.
class TWLaunchHealthMonitor {
 public:
  static constexpr double kDefaultTimeoutSeconds = 15.0;

  // engine and channel outlive the monitor; webView and launchView may be null (no web view).
  TWLaunchHealthMonitor(TWCacheEngineProtocol& engine, TWCacheUpdateChannel& channel, WebViewEngine* webView,
                        LaunchView* launchView, std::string startPage, Duration timeout);
  ~TWLaunchHealthMonitor();
  TWLaunchHealthMonitor(const TWLaunchHealthMonitor&) = delete;
  TWLaunchHealthMonitor& operator=(const TWLaunchHealthMonitor&) = delete;

  void pageLoadStarted();
  void pageLoadFinished(const PageLoadResult& result);
  void pageReady();
  void webProcessTerminated(const std::string& reason);

  // The version whose start is being watched, or absent.
  const std::optional<std::string>& watchedVersion() const { return version_; }

 private:
  void unhealthy(const std::string& reason, bool endWebProcess);

  TWCacheEngineProtocol& engine_;
  TWCacheUpdateChannel& channel_;
  WebViewEngine* webView_;
  LaunchView* launchView_;
  std::string startPage_;
  Duration timeout_;
  std::optional<std::string> version_;
  std::unique_ptr<Timer> deadline_;
  // Guards tasks posted to the main loop against a monitor that is gone.
  std::shared_ptr<TWLaunchHealthMonitor*> self_ = std::make_shared<TWLaunchHealthMonitor*>(this);
};

}  // namespace tw
