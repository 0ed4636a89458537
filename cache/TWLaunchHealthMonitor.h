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
// let the container hide it at its load event), or to say so with TWCache "notifyAppReady". An app
// that lets the container hide its launch view is ready too once its start page is parsed
// (DOMContentLoaded) and the web process keeps answering, so a slow or endless subresource of
// another site does not hold the verdict up.
//
// Only the version's own start page decides. The start is unhealthy when the version lacks the
// app's start page, the start page's load fails (a network error, or an HTTP error status from the
// cache), its web process ends, or the time-out passes while the window shows it (when the page
// then leaves a question unanswered for kUnansweredAfter, its web process is ended). What happens to another
// document (a deep link to a page the version lacks, a site a frame sent the window to) is not the version's
// doing: when the window has left the start page the start is not judged, and the version stays on trial
// until the app's next start.
//
// An unhealthy start is rolled back in the engine, logged as an error, told to the page on the
// cache channel (after it says "deviceready"), and the start page is loaded again from the version
// now running.
//
// Main thread: the container raises every hook there, and the timers fire on the main run loop.
class TWLaunchHealthMonitor {
 public:
  static constexpr double kDefaultTimeoutSeconds = 15.0;
  // During a start the page is asked every kProbeInterval how far its document is; a question left
  // unanswered for kUnansweredAfter means the web process has stopped answering.
  static constexpr Duration kProbeInterval = std::chrono::seconds(1);
  static constexpr Duration kUnansweredAfter = std::chrono::seconds(3);

  // engine and channel outlive the monitor; webView and launchView may be null (no web view).
  // readyWhenParsed: the app lets the container hide its launch view ("AutoHideLaunchScreen").
  TWLaunchHealthMonitor(TWCacheEngineProtocol& engine, TWCacheUpdateChannel& channel, WebViewEngine* webView,
                        LaunchView* launchView, std::string startPage, Duration timeout,
                        bool readyWhenParsed);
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
  // Whether the window shows the start page: the document the last finished load left, else the
  // address being loaded.
  bool showsStartPage() const;
  bool isStartPage(const std::string& url) const;
  void probe();
  void ask();
  void answered(const std::optional<std::string>& documentState);
  void deadlinePassed();
  std::string notReadyReason() const;
  void notJudged(const std::string& why);
  void unhealthy(const std::string& reason, bool endWebProcess);
  void stopWatching();

  TWCacheEngineProtocol& engine_;
  TWCacheUpdateChannel& channel_;
  WebViewEngine* webView_;
  LaunchView* launchView_;
  std::string startPage_;
  Duration timeout_;
  bool readyWhenParsed_;
  std::optional<std::string> version_;
  // The start left the start page: this run judges no other.
  bool leftUnjudged_ = false;
  // Whether the document the last finished load left is the start page; absent while a load runs.
  std::optional<bool> documentIsStartPage_;
  // When the question to the page still unanswered was asked, and how many answers in a row found
  // the start page parsed.
  std::optional<TimePoint> askedAt_;
  int parsedAnswers_ = 0;
  // The time-out has passed: the start is not ready, and the page's answer (or its silence) says
  // whether its web process is ended.
  bool overdue_ = false;
  // Each start its own number: answers to an earlier start's question are not counted.
  uint64_t start_ = 0;
  std::unique_ptr<Timer> deadline_;
  std::unique_ptr<Timer> probeTimer_;
  // Past the time-out: when the question under way counts as unanswered.
  std::unique_ptr<Timer> unansweredTimer_;
  // Guards tasks posted to the main loop against a monitor that is gone.
  std::shared_ptr<TWLaunchHealthMonitor*> self_ = std::make_shared<TWLaunchHealthMonitor*>(this);
};

}  // namespace tw
