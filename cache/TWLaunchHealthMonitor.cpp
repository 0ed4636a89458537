#include "cache/TWLaunchHealthMonitor.h"

#include <algorithm>
#include <cctype>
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

// Answers in a row that find the start page parsed before it counts as ready: the second shows the
// web process still answers once the page's scripts have run.
constexpr int kParsedAnswersForReady = 2;

std::string secondsText(Duration duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  char text[32];
  std::snprintf(text, sizeof text, "%g", std::round(seconds * 10) / 10);
  return text;
}

// url without its fragment, its scheme and authority in lower case (as the web view reports them).
std::string documentAddress(const std::string& url) {
  std::string address = url.substr(0, url.find('#'));
  const size_t authority = address.find("://");
  const size_t pathStart = authority == std::string::npos ? 0 : address.find('/', authority + 3);
  const size_t end = pathStart == std::string::npos ? address.size() : pathStart;
  std::transform(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(end), address.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return address;
}

}  // namespace

TWLaunchHealthMonitor::TWLaunchHealthMonitor(TWCacheEngineProtocol& engine, TWCacheUpdateChannel& channel,
                                             WebViewEngine* webView, LaunchView* launchView,
                                             std::string startPage, Duration timeout, bool readyWhenParsed)
    : engine_(engine),
      channel_(channel),
      webView_(webView),
      launchView_(launchView),
      startPage_(std::move(startPage)),
      timeout_(timeout),
      readyWhenParsed_(readyWhenParsed) {}

TWLaunchHealthMonitor::~TWLaunchHealthMonitor() = default;

void TWLaunchHealthMonitor::pageLoadStarted() {
  documentIsStartPage_.reset();
  parsedAnswers_ = 0;
  // A start under watch keeps its deadline: a page that reloads itself cannot stay on trial.
  if (version_ || leftUnjudged_) return;
  version_ = engine_.versionOnTrial();
  if (!version_) return;
  ++start_;
  cacheLogWarning(TWLogger::sharedInstance(), "Version " + *version_ + " starts on trial: it has " +
                                                  secondsText(timeout_) + " s to be ready");
  // The new version shows itself when it is ready, as at the app's start.
  if (launchView_) {
    launchView_->coverForNewStart();
  }
  std::weak_ptr<TWLaunchHealthMonitor*> weak = self_;
  deadline_ = RunLoop::main().scheduleTimer(timeout_, Duration::zero(), [weak] {
    if (auto self = weak.lock()) (*self)->deadlinePassed();
  });
  probeTimer_ = RunLoop::main().scheduleTimer(kProbeInterval, Duration::zero(), [weak] {
    if (auto self = weak.lock()) (*self)->probe();
  });
  if (!startPage_.empty() && !engine_.runningVersionHolds(startPage_)) {
    unhealthy("the start page " + startPage_ + " is not part of version " + *version_, false);
  }
}

void TWLaunchHealthMonitor::pageLoadFinished(const PageLoadResult& result) {
  if (!version_) return;
  documentIsStartPage_ = isStartPage(result.url);
  const bool failed = result.error || result.statusCode >= 400;
  if (!*documentIsStartPage_) {
    if (failed) {
      cacheLogWarning(TWLogger::sharedInstance(),
                      "The page " + result.url + " did not load, but it is not the start page of version " +
                          *version_ + ": it does not count against the version");
    }
    return;
  }
  if (result.error) {
    unhealthy("the page " + result.url + " failed to load: " + *result.error, false);
  } else if (result.statusCode >= 400) {
    unhealthy("the page " + result.url + " answered HTTP " + std::to_string(result.statusCode), false);
  }
}

void TWLaunchHealthMonitor::pageReady() {
  // Past the time-out the verdict is made; only whether the page still answers is being found out.
  if (!version_ || overdue_) return;
  const std::string version = *version_;
  stopWatching();
  engine_.confirmHealthyStart(version);
}

void TWLaunchHealthMonitor::webProcessTerminated(const std::string& reason) {
  if (!version_) return;
  if (!showsStartPage()) {
    notJudged(reason + " while the window showed " + webView_->currentURL());
    return;
  }
  unhealthy(reason, false);
}

bool TWLaunchHealthMonitor::showsStartPage() const {
  if (!webView_) return true;
  if (documentIsStartPage_) return *documentIsStartPage_;
  return isStartPage(webView_->currentURL());
}

bool TWLaunchHealthMonitor::isStartPage(const std::string& url) const {
  // No address yet: nothing but the start page's own load has begun.
  return startPage_.empty() || url.empty() || documentAddress(url) == documentAddress(startPage_);
}

void TWLaunchHealthMonitor::probe() {
  if (!version_ || !webView_) return;
  std::weak_ptr<TWLaunchHealthMonitor*> weak = self_;
  probeTimer_ = RunLoop::main().scheduleTimer(kProbeInterval, Duration::zero(), [weak] {
    if (auto self = weak.lock()) (*self)->probe();
  });
  ask();
}

void TWLaunchHealthMonitor::ask() {
  // One question at a time: a page that has not answered the last one is not asked again.
  if (askedAt_ || !webView_) return;
  askedAt_ = RunLoop::main().clock().now();
  std::weak_ptr<TWLaunchHealthMonitor*> weak = self_;
  const uint64_t start = start_;
  webView_->evaluateScriptWithResult("document.readyState", [weak, start](std::optional<std::string> state) {
    RunLoop::main().runOrPost([weak, start, state = std::move(state)] {
      auto self = weak.lock();
      if (!self || (*self)->start_ != start) return;
      (*self)->answered(state);
    });
  });
}

void TWLaunchHealthMonitor::answered(const std::optional<std::string>& documentState) {
  askedAt_.reset();
  if (!version_) return;
  if (overdue_) {
    unhealthy(notReadyReason(), false);
    return;
  }
  const bool parsed = documentState == "interactive" || documentState == "complete";
  parsedAnswers_ = parsed && showsStartPage() ? parsedAnswers_ + 1 : 0;
  if (!readyWhenParsed_ || parsedAnswers_ < kParsedAnswersForReady) return;
  cacheLogInfo(TWLogger::sharedInstance(),
               "Version " + *version_ + " is ready: its start page is parsed and the page answers");
  pageReady();
}

void TWLaunchHealthMonitor::deadlinePassed() {
  if (!version_) return;
  if (!showsStartPage()) {
    notJudged("the window shows " + webView_->currentURL() + " at the end of the " + secondsText(timeout_) +
              " s");
    return;
  }
  if (!webView_) {
    unhealthy(notReadyReason(), false);
    return;
  }
  // Not ready. Whether its web process is ended too depends on whether the page still answers:
  // the question under way (or a new one) gets its full time.
  overdue_ = true;
  ask();
  if (!version_) return;  // answered at once
  const Duration waited = RunLoop::main().clock().now() - *askedAt_;
  if (!webView_->isWebProcessResponsive() || waited >= kUnansweredAfter) {
    unhealthy(notReadyReason() + " (the web process stopped answering)", true);
    return;
  }
  std::weak_ptr<TWLaunchHealthMonitor*> weak = self_;
  unansweredTimer_ = RunLoop::main().scheduleTimer(kUnansweredAfter - waited, Duration::zero(), [weak] {
    auto self = weak.lock();
    if (self && (*self)->version_) {
      (*self)->unhealthy((*self)->notReadyReason() + " (the web process stopped answering)", true);
    }
  });
}

std::string TWLaunchHealthMonitor::notReadyReason() const {
  return "the page was not ready within " + secondsText(timeout_) + " s";
}

void TWLaunchHealthMonitor::notJudged(const std::string& why) {
  const std::string version = *version_;
  stopWatching();
  leftUnjudged_ = true;
  cacheLogWarning(TWLogger::sharedInstance(), "The start of version " + version + " is not judged: " + why +
                                                  ", not its start page " + startPage_ +
                                                  ". The version stays on trial until the app's next start");
}

void TWLaunchHealthMonitor::stopWatching() {
  version_.reset();
  overdue_ = false;
  deadline_.reset();
  probeTimer_.reset();
  unansweredTimer_.reset();
  askedAt_.reset();
  parsedAnswers_ = 0;
}

void TWLaunchHealthMonitor::unhealthy(const std::string& reason, bool endWebProcess) {
  const std::string version = *version_;
  stopWatching();
  const auto rollback = engine_.rollBackUnhealthyStart(version, reason);
  if (!rollback) {
    cacheLogWarning(TWLogger::sharedInstance(),
                    "Version " + version + " started unhealthy (" + reason + ") but is no longer on trial");
    return;
  }
  const std::string runningNow =
      "version " + rollback->toVersion + (rollback->toShippedCopy ? " (the copy shipped with the app)" : "");
  cacheLogError(TWLogger::sharedInstance(), "Version " + version + " did not start healthy: " + reason +
                                                ". Rolled back to " + runningNow);
  channel_.fireOnRollbackEvent(version, rollback->toVersion, reason);
  if (!webView_) return;
  if (endWebProcess) {
    // A page that does not answer would never take the next load either.
    cacheLogWarning(TWLogger::sharedInstance(),
                    "Ended the web process of version " + version + ": its page stopped answering");
    webView_->terminateWebProcess();
  }
  cacheLogWarning(TWLogger::sharedInstance(), "Loading the start page " + startPage_ + " of " + runningNow);
  // Not from inside the web view's own signal: the load starts once it has returned. Afresh: the
  // version left used the same addresses, and the view keeps what it loaded.
  std::weak_ptr<TWLaunchHealthMonitor*> weak = self_;
  RunLoop::main().post([weak] {
    if (auto self = weak.lock()) (*self)->webView_->loadURLAfresh((*self)->startPage_);
  });
}

}  // namespace tw
