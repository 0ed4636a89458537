/*
 * Tests TWLaunchHealthMonitor, which judges the first start of a version the engine reports as on
 * trial. The start page must get ready within 15 s. Otherwise a load error, HTTP error, crash,
 * hang or missing start page rolls the version back and reloads the start page. Time runs on the
 * process's manual main loop, so deadlines pass only when a test advances it. TrialEngine records
 * each verdict. The channel's updates show what the reloaded page is told of a rollback once it
 * declares itself ready.
 */
#include <gtest/gtest.h>

#include <functional>

#include "cache/TWCacheUpdateChannel.h"
#include "cache/TWLaunchHealthMonitor.h"
#include "platform/container/HeadlessWebViewEngine.h"
#include "platform/container/ViewController.h"
#include "tests/cache/NullCacheEngine.h"
#include "tests/test_util/ManualRunLoop.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// The monitor judges only this document, or the same address with a fragment. Every other url is
// treated as another page.
constexpr const char* kStartPage = "tidewell://h.test/A/index.html";

ManualRunLoop& mainLoop() { return processManualMainLoop(); }

// An engine whose running version may be on trial; records the verdicts it is given.
class TrialEngine final : public test::NullCacheEngine {
 public:
  std::optional<std::string> trial;
  bool holdsStartPage = true;
  std::vector<std::string> confirmed;
  std::vector<std::pair<std::string, std::string>> rolledBack;  // version, reason

  // trial is cleared by either verdict. Each version is therefore judged at most once, and a
  // second rollback for it returns nothing.
  std::optional<std::string> versionOnTrial() override { return trial; }
  // The version holds the start page only when holdsStartPage is set and the url is exactly
  // kStartPage.
  bool runningVersionHolds(const std::string& url) override { return holdsStartPage && url == kStartPage; }
  void confirmHealthyStart(const std::string& version) override {
    confirmed.push_back(version);
    trial.reset();
  }
  std::optional<TWRollback> rollBackUnhealthyStart(const std::string& version,
                                                   const std::string& reason) override {
    if (trial != version) return std::nullopt;
    rolledBack.emplace_back(version, reason);
    trial.reset();
    // The rollback always names "v1" as the version left running, which the rollback events below
    // expect.
    return TWRollback{version, "v1", false};
  }
};

class RecordingLaunchView final : public LaunchView {
 public:
  void setAlpha(double alpha) override { alpha_ = alpha; }
  double alpha() const override { return alpha_; }
  void setHidden(bool hidden) override { hidden_ = hidden; }
  bool isHidden() const override { return hidden_; }

 private:
  // The view starts hidden and transparent, so showing it is visible as a change to both.
  double alpha_ = 0;
  bool hidden_ = true;
};

// A monitor with the engine, channel, web view and launch view it watches.
struct Rig {
  // readyWhenParsed: an app that lets the container hide its launch view.
  explicit Rig(bool readyWhenParsed = false)
      : monitor{engine, channel, &webView, &launchView, kStartPage, 15s, readyWhenParsed} {
    // Work the monitor posts to the main loop when it is built runs first. The channel is then
    // marked ready for the page that is already loaded.
    mainLoop().runUntilIdle();
    channel.setReady(true);
  }

  // What the page heard of rollbacks.
  std::vector<Json> rollbackEvents() const {
    std::vector<Json> events;
    for (const auto& update : updates) {
      // Only "onrollback" updates are kept, reduced to their Rollback payload.
      if (update["Content"]["Event"] == "onrollback") events.push_back(update["Content"]["Rollback"]);
    }
    return events;
  }

  TrialEngine engine;
  std::vector<Json> updates;
  TWCacheUpdateChannel channel{[this](const Json& update) { updates.push_back(update); }};
  HeadlessWebViewEngine webView;
  RecordingLaunchView launchView;
  // The monitor is declared last because its constructor takes the members above. They must
  // already be built when it is.
  TWLaunchHealthMonitor monitor;
};

// The fixture is itself a Rig, so single-case tests use its members directly. The table-driven
// tests build a fresh Rig per case.
class TWLaunchHealthMonitorTest : public ::testing::Test, public Rig {};

TEST_F(TWLaunchHealthMonitorTest, WithoutAVersionOnTrialNothingIsWatched) {
  monitor.pageLoadStarted();
  monitor.pageLoadFinished({kStartPage, 404, std::nullopt});
  monitor.webProcessTerminated("the web process crashed");
  mainLoop().advance(60s);
  // Without a version on trial the monitor never starts watching. No deadline is set, the launch
  // view stays hidden and nothing is reloaded.
  EXPECT_FALSE(monitor.watchedVersion());
  EXPECT_TRUE(engine.rolledBack.empty());
  EXPECT_TRUE(launchView.isHidden());
  EXPECT_TRUE(webView.loadedURLs().empty());
}

TEST_F(TWLaunchHealthMonitorTest, APageThatGetsReadyInTimeEndsTheTrial) {
  engine.trial = "v2";
  monitor.pageLoadStarted();
  EXPECT_EQ(monitor.watchedVersion(), "v2");
  // The new version shows itself when it is ready, not before.
  EXPECT_FALSE(launchView.isHidden());
  EXPECT_EQ(launchView.alpha(), 1.0);
  monitor.pageLoadFinished({kStartPage, 200, std::nullopt});
  // At 14 s the page is one second inside the 15 s deadline.
  mainLoop().advance(14s);
  monitor.pageReady();
  EXPECT_EQ(engine.confirmed, std::vector<std::string>{"v2"});
  // Advancing well past the deadline shows the confirmation cancelled the timer.
  mainLoop().advance(60s);
  EXPECT_TRUE(engine.rolledBack.empty());
  EXPECT_TRUE(webView.loadedURLs().empty());
}

TEST_F(TWLaunchHealthMonitorTest, EachKindOfUnhealthyStartIsRolledBackAndTheStartPageLoadedAgain) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> happen;
    std::string reason;
    int terminations;
    bool startPageHeld = true;
  };
  const Case cases[] = {
      {"load error",
       [](Rig& t) {
         t.monitor.pageLoadFinished({kStartPage, 0, "Could not connect"});
       },
       std::string("the page ") + kStartPage + " failed to load: Could not connect", 0},
      {"HTTP error",
       [](Rig& t) {
         t.monitor.pageLoadFinished({kStartPage, 404, std::nullopt});
       },
       std::string("the page ") + kStartPage + " answered HTTP 404", 0},
      {"crash", [](Rig& t) { t.monitor.webProcessTerminated("the web process crashed"); },
       "the web process crashed", 0},
      {"not ready", [](Rig&) { mainLoop().advance(15s); }, "the page was not ready within 15 s", 0},
      {"hung",
       [](Rig& t) {
         t.webView.setWebProcessResponsive(false);
         mainLoop().advance(15s);
       },
       "the page was not ready within 15 s (the web process stopped answering)", 1},
      {"start page missing", [](Rig&) {},
       std::string("the start page ") + kStartPage + " is not part of version v2", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    t.engine.trial = "v2";
    t.engine.holdsStartPage = c.startPageHeld;
    t.monitor.pageLoadStarted();
    // Each case starts 14 s into the trial, so the "not ready" and "hung" cases reach the 15 s
    // deadline with one more second. The other cases act before it.
    mainLoop().advance(14s);
    c.happen(t);
    // Draining the loop lets a rollback posted from an event handler complete before the checks.
    mainLoop().runUntilIdle();
    ASSERT_EQ(t.engine.rolledBack.size(), 1u);
    EXPECT_EQ(t.engine.rolledBack[0], std::make_pair(std::string("v2"), c.reason));
    EXPECT_FALSE(t.monitor.watchedVersion());
    EXPECT_EQ(t.webView.loadedURLs(), std::vector<std::string>{kStartPage});
    // Only the hung case terminates the web process before reloading. A crashed process is already
    // gone.
    EXPECT_EQ(t.webView.terminationCount(), c.terminations);
    // Not the page being left: the start page loaded again hears it once it says "deviceready".
    EXPECT_TRUE(t.rollbackEvents().empty());
    // Marking the channel ready again stands in for the reloaded page saying "deviceready". The
    // queued rollback event is delivered only then.
    t.channel.setReady(true);
    const auto events = t.rollbackEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Json{{"Version", "v2"}, {"RunningVersion", "v1"}, {"Reason", c.reason}}));
    // Once judged, later events of that start change nothing.
    t.monitor.pageReady();
    t.monitor.webProcessTerminated("the web process crashed");
    mainLoop().advance(60s);
    EXPECT_EQ(t.engine.rolledBack.size(), 1u);
    EXPECT_TRUE(t.engine.confirmed.empty());
  }
}

TEST_F(TWLaunchHealthMonitorTest, WhatHappensToAnotherDocumentDoesNotCountAgainstTheVersion) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> happen;
  };
  const Case cases[] = {
      {"a deep link to a page the version lacks",
       [](Rig& t) {
         t.webView.loadURL("tidewell://h.test/A/missing.html");
         t.monitor.pageLoadStarted();
         t.monitor.pageLoadFinished({"tidewell://h.test/A/missing.html", 404, std::nullopt});
       }},
      {"a frame sends the window to another site, which fails",
       [](Rig& t) {
         t.webView.loadURL("https://elsewhere.test/");
         t.monitor.pageLoadStarted();
         t.monitor.pageLoadFinished({"https://elsewhere.test/", 0, "Could not connect"});
       }},
      {"another site's page takes the web process down",
       [](Rig& t) {
         t.webView.loadURL("https://elsewhere.test/");
         t.monitor.pageLoadStarted();
         t.monitor.pageLoadFinished({"https://elsewhere.test/", 200, std::nullopt});
         t.monitor.webProcessTerminated("the web process crashed");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    t.engine.trial = "v2";
    t.webView.loadURL(kStartPage);
    t.monitor.pageLoadStarted();
    t.monitor.pageLoadFinished({kStartPage, 200, std::nullopt});
    // After 3 s the start page has loaded but is not yet ready. Watching has begun, but no verdict
    // has been given.
    mainLoop().advance(3s);
    c.happen(t);
    mainLoop().advance(60s);
    EXPECT_TRUE(t.engine.rolledBack.empty());
    EXPECT_TRUE(t.engine.confirmed.empty());
    // The version stays on trial, for the app's next start: this one judges no other page.
    EXPECT_EQ(t.engine.trial, "v2");
    EXPECT_FALSE(t.monitor.watchedVersion());
    t.monitor.pageLoadStarted();
    // Once another document has loaded, a new page load does not resume watching this start.
    EXPECT_FALSE(t.monitor.watchedVersion());
    EXPECT_EQ(t.webView.terminationCount(), 0);
  }

  // A fragment the start page adds to its own address is still the start page.
  Rig t;
  t.engine.trial = "v2";
  t.webView.loadURL(std::string(kStartPage) + "#/home");
  t.monitor.pageLoadStarted();
  t.monitor.pageLoadFinished({std::string(kStartPage) + "#/home", 404, std::nullopt});
  // The 404 counts because the fragment is ignored when comparing with the start page.
  ASSERT_EQ(t.engine.rolledBack.size(), 1u);
}

TEST_F(TWLaunchHealthMonitorTest, AnAppTheShellUncoversIsReadyOnceItsStartPageIsParsedAndAnswers) {
  for (const bool readyWhenParsed : {true, false}) {
    SCOPED_TRACE(readyWhenParsed ? "the shell hides the launch view" : "the page hides it");
    Rig t(readyWhenParsed);
    t.engine.trial = "v2";
    t.webView.loadURL(kStartPage);
    // The script value stands for the page's document state as the monitor reads it from the web
    // view.
    t.webView.setScriptValue("loading");
    t.monitor.pageLoadStarted();
    mainLoop().advance(5s);
    EXPECT_TRUE(t.engine.confirmed.empty());
    // Parsed, while a picture of another site never arrives: the load event never comes.
    t.webView.setScriptValue("interactive");
    mainLoop().advance(1s);
    EXPECT_TRUE(t.engine.confirmed.empty());
    // The parsed state is noticed between one and two seconds of loop time after it changes, so
    // the earlier check must still find no verdict.
    mainLoop().advance(1s);
    if (readyWhenParsed) {
      EXPECT_EQ(t.engine.confirmed, std::vector<std::string>{"v2"});
    } else {
      // A page that hides its launch view itself says when it is ready.
      EXPECT_TRUE(t.engine.confirmed.empty());
      mainLoop().advance(60s);
      ASSERT_EQ(t.engine.rolledBack.size(), 1u);
      EXPECT_EQ(t.engine.rolledBack[0].second, "the page was not ready within 15 s");
    }
  }
}

TEST_F(TWLaunchHealthMonitorTest, APageThatReloadsItselfKeepsTheFirstDeadline) {
  engine.trial = "v2";
  monitor.pageLoadStarted();
  // The second page load comes 10 s in and must not restart the clock. Five more seconds reach the
  // first 15 s deadline, and the version is rolled back.
  mainLoop().advance(10s);
  monitor.pageLoadStarted();
  monitor.pageLoadFinished({kStartPage, 200, std::nullopt});
  mainLoop().advance(5s);
  ASSERT_EQ(engine.rolledBack.size(), 1u);
  EXPECT_EQ(engine.rolledBack[0].second, "the page was not ready within 15 s");
}

}  // namespace
}  // namespace tw
