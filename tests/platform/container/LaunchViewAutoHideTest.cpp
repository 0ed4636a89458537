/*
 * Checks LaunchViewAutoHide, which hides a launch view when the start page's load event arrives.
 * When AutoHideLaunchScreen is false, hiding is left to the page, and the object hides the view
 * itself at the time out with a warning. The time out defaults to 10 s and can be set with
 * LaunchScreenTimeout; a value that is not a positive number is warned about and replaced by the
 * default. Timers run on a ManualRunLoop installed as the main loop, so tests move time with
 * advance. start is called again for each new start of the view.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/container/LaunchViewAutoHide.h"
#include "tests/test_util/ManualRunLoop.h"

namespace tw {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Keeps alpha and hidden state in memory and calls onHide only on a change from shown to hidden,
// so a test can observe the auto-hide object at each real hide.
class FakeLaunchView : public LaunchView {
 public:
  void setAlpha(double alpha) override { alpha_ = alpha; }
  double alpha() const override { return alpha_; }
  void setHidden(bool hidden) override {
    if (hidden && !hidden_ && onHide) onHide();
    hidden_ = hidden;
  }
  bool isHidden() const override { return hidden_; }

  std::function<void()> onHide;

 private:
  double alpha_ = 1.0;
  bool hidden_ = false;
};

class LaunchViewAutoHideTest : public ::testing::Test {
 protected:
  void SetUp() override { RunLoop::setMain(loop); }
  void TearDown() override { RunLoop::setMain(nullptr); }

  // Builds and starts an auto-hide object over the shared view, checking that every log message is
  // a LaunchScreen warning and keeping its text.
  std::unique_ptr<LaunchViewAutoHide> make(const std::map<std::string, std::string>& preferences) {
    auto autoHide = std::make_unique<LaunchViewAutoHide>(
        ShellPreferences(preferences), view, [this](const ContainerLogMessage& message) {
          EXPECT_EQ(message.level, ContainerLogMessage::Level::Warning);
          EXPECT_EQ(message.module, "LaunchScreen");
          warnings.push_back(message.text);
        });
    autoHide->start();
    return autoHide;
  }

  std::shared_ptr<ManualRunLoop> loop = std::make_shared<ManualRunLoop>();
  FakeLaunchView view;
  std::vector<std::string> warnings;
};

TEST_F(LaunchViewAutoHideTest, TheStartPageLoadHidesTheViewAndTheTimeOutThenSaysNothing) {
  auto autoHide = make({});
  // Three seconds pass without a load, less than the default time out, so the view stays up.
  loop->advance(seconds(3));
  EXPECT_FALSE(view.isHidden());
  autoHide->startPageLoaded();
  EXPECT_TRUE(view.isHidden());
  // The page shows it again and a later load of another page changes nothing.
  view.setHidden(false);
  autoHide->startPageLoaded();
  // The load cancelled the time out, so at 60 s the view that was shown again stays shown and no
  // warning comes.
  loop->advance(seconds(60));
  EXPECT_FALSE(view.isHidden());
  EXPECT_TRUE(warnings.empty());
}

TEST_F(LaunchViewAutoHideTest,
       APageThatHidesTheViewItselfGetsItHiddenAtTheTimeOutWithAWarningWhenItNeverDoes) {
  // Preference names and values match without regard to case, and the value 2.5 gives a time out
  // of 2500 ms.
  struct Case {
    std::map<std::string, std::string> preferences;
    milliseconds timeout;
    std::string said;  // in the warning
  } cases[] = {
      {{{"AutoHideLaunchScreen", "false"}}, seconds(10), "10 s after the start"},
      {{{"autohidelaunchscreen", "FALSE"}, {"LaunchScreenTimeout", "2.5"}},
       milliseconds(2500),
       "2.5 s after"},
  };
  for (const Case& c : cases) {
    FakeLaunchView fresh;
    // Copying a fresh view resets the alpha and hidden state between cases.
    view = fresh;
    warnings.clear();
    auto autoHide = make(c.preferences);
    autoHide->startPageLoaded();
    // One millisecond before the time out nothing has happened. The last millisecond hides the
    // view and brings one warning naming the time out.
    loop->advance(c.timeout - milliseconds(1));
    EXPECT_FALSE(view.isHidden()) << c.said;
    EXPECT_TRUE(warnings.empty()) << c.said;
    loop->advance(milliseconds(1));
    EXPECT_TRUE(view.isHidden()) << c.said;
    ASSERT_EQ(warnings.size(), 1u) << c.said;
    EXPECT_NE(warnings[0].find(c.said), std::string::npos) << warnings[0];
  }
}

TEST_F(LaunchViewAutoHideTest, APageThatHidesTheViewInTimeGetsNoWarning) {
  auto autoHide = make({{"AutoHideLaunchScreen", "false"}});
  autoHide->startPageLoaded();
  loop->advance(seconds(4));
  view.setHidden(true);  // the page: LaunchScreen hide
  // The page hid the view before the time out, so the timer passing brings no warning.
  loop->advance(seconds(20));
  EXPECT_TRUE(warnings.empty());
}

TEST_F(LaunchViewAutoHideTest, AStartPageThatNeverLoadsIsUncoveredAtTheTimeOut) {
  auto autoHide = make({});
  loop->advance(seconds(10));
  EXPECT_TRUE(view.isHidden());
  EXPECT_EQ(warnings.size(), 1u);
}

// A new version's first page is a new start: its load event uncovers the page as the app's first
// one did, and only a hide by the page or that load event says the page is ready.
TEST_F(LaunchViewAutoHideTest, ANewStartIsUncoveredAtItsLoadEventAndTheTimeOutHideIsNoReadiness) {
  auto autoHide = make({});
  std::vector<bool> hidesAtTimeOut;
  // Records, at each hide, whether the object says it is hiding at the time out. The two load
  // events give false; only the last hide, at the time out, gives true.
  view.onHide = [&] { hidesAtTimeOut.push_back(autoHide->hidingAtTimeOut()); };
  autoHide->startPageLoaded();
  // The view is covered again for a new start, and start rearms the object so the next load event
  // hides it again.
  view.coverForNewStart();
  autoHide->start();
  autoHide->startPageLoaded();
  EXPECT_TRUE(view.isHidden());

  view.coverForNewStart();
  autoHide->start();
  loop->advance(seconds(10));
  EXPECT_TRUE(view.isHidden());
  EXPECT_EQ(hidesAtTimeOut, (std::vector<bool>{false, false, true}));
  // Once the time-out hide is over, the flag reads false again.
  EXPECT_FALSE(autoHide->hidingAtTimeOut());
  EXPECT_EQ(warnings.size(), 1u);
}

TEST_F(LaunchViewAutoHideTest, ATimeOutThatIsNoPositiveNumberOfSecondsIsRefusedForTheDefault) {
  // Zero, a negative number, a word and 1e9 are each refused with one warning quoting the value,
  // and the view still hides at the default 10 s.
  for (const char* bad : {"0", "-3", "soon", "1e9"}) {
    warnings.clear();
    view.setHidden(false);
    auto autoHide = make({{"LaunchScreenTimeout", bad}, {"AutoHideLaunchScreen", "false"}});
    ASSERT_EQ(warnings.size(), 1u) << bad;
    EXPECT_NE(warnings[0].find(std::string("not \"") + bad + "\""), std::string::npos) << warnings[0];
    loop->advance(seconds(10));
    EXPECT_TRUE(view.isHidden()) << bad;
  }
}

}  // namespace
}  // namespace tw
