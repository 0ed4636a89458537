/*
 * Tests how NotificationPermission combines the "Notifications" shell preference with the answer
 * kept in UserDefaults under kRememberedKey. decide() also weighs whether the request comes from
 * the app and whether it follows a user gesture. remember() writes the user's answer to the
 * defaults file, but only when the mode lets the user be asked. modeOf() checks the preference
 * text and reports an error for any value other than the three known modes.
 */
#include "platform/container/NotificationPermission.h"

#include <gtest/gtest.h>

#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

// Builds preferences that hold one entry, for the cases that need only one setting.
ShellPreferences preferences(const std::string& name, const std::string& value) {
  ShellPreferences preferences;
  preferences.set(name, value);
  return preferences;
}

using Answer = NotificationPermission::Answer;

// An absent preference behaves like "ask", and "ASK" matches too, so the mode is read without
// regard to case. In the cases shown, a request that is not from the app is always denied. A
// remembered "granted" is honoured even without a gesture. An unrecognised remembered value counts
// as not asked.
TEST(NotificationPermissionTest, ThePreferenceAndTheUsersRememberedAnswerDecide) {
  const struct {
    const char* preference;  // null: absent
    const char* remembered;  // null: not asked yet
    bool fromApp;
    bool afterGesture;
    Answer expected;
  } cases[] = {
      {nullptr, nullptr, true, true, Answer::AskUser},
      {"ask", nullptr, true, true, Answer::AskUser},
      {"ASK", nullptr, true, false, Answer::Deny},  // nobody asked without the user's gesture
      {"ask", nullptr, false, true, Answer::Deny},  // never for another origin or a frame
      {"ask", "granted", true, false, Answer::Grant},
      {"ask", "granted", false, true, Answer::Deny},
      {"ask", "denied", true, true, Answer::Deny},
      {"ask", "something else", true, true, Answer::AskUser},
      {"allow", nullptr, true, false, Answer::Grant},
      {"allow", "denied", true, false, Answer::Grant},
      {"allow", nullptr, false, true, Answer::Deny},
      {"deny", "granted", true, true, Answer::Deny},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.preference ? c.preference : "(absent)") + " / " +
                 (c.remembered ? c.remembered : "(not asked)"));
    // Each case gets a fresh folder, so no remembered answer carries over from an earlier case.
    TempDir folder;
    UserDefaults defaults(folder.path() / "defaults.json");
    if (c.remembered) {
      ASSERT_TRUE(defaults.setString(NotificationPermission::kRememberedKey, c.remembered));
    }
    ShellPreferences configured;
    if (c.preference) configured.set("Notifications", c.preference);
    EXPECT_EQ(NotificationPermission(configured, defaults).decide(c.fromApp, c.afterGesture), c.expected);
  }
}

// In the first block the default mode asks the user, so remember(true) is stored. Under "deny",
// current() is false whatever was stored, and remember() leaves the stored answer alone.
TEST(NotificationPermissionTest, TheUsersAnswerIsKeptForTheNextRunOnlyWhenTheyAreAsked) {
  TempDir folder;
  {
    UserDefaults defaults(folder.path() / "defaults.json");
    NotificationPermission permission(ShellPreferences(), defaults);
    EXPECT_EQ(permission.current(), std::nullopt);
    permission.remember(true);
    EXPECT_EQ(permission.current(), true);
  }
  UserDefaults reread(folder.path() / "defaults.json");
  EXPECT_EQ(NotificationPermission(ShellPreferences(), reread).current(), true);
  NotificationPermission denying(preferences("Notifications", "deny"), reread);
  EXPECT_EQ(denying.current(), false);
  denying.remember(true);  // nobody asked: nothing to keep
  // Still the answer written in the first block.
  EXPECT_EQ(reread.stringForKey(NotificationPermission::kRememberedKey), "granted");
  NotificationPermission(ShellPreferences(), reread).remember(false);
  // A new UserDefaults on the same file sees "denied", so remember() wrote the change to disk.
  EXPECT_EQ(UserDefaults(folder.path() / "defaults.json").stringForKey(NotificationPermission::kRememberedKey),
            "denied");
}

// No preference at all is valid. An unknown value yields an error status whose message lists the
// accepted values and quotes the rejected one.
TEST(NotificationPermissionTest, AnUnknownModeIsAClearError) {
  EXPECT_TRUE(NotificationPermission::modeOf(ShellPreferences()).isOk());
  const auto refused = NotificationPermission::modeOf(preferences("Notifications", "sometimes"));
  ASSERT_FALSE(refused.isOk());
  EXPECT_EQ(refused.status().message(), "\"Notifications\" must be \"ask\", \"allow\" or \"deny\", not \"sometimes\"");
}

}  // namespace
}  // namespace tw
