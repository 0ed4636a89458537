/*
 * Turns the "Notifications" preference into a mode and answers each notification request of a page
 * from it. "allow" and "deny" fix every answer, while under "ask" current() falls back to the
 * answer stored in the user defaults by remember(). decide() makes its top-frame check before that
 * stored answer or the gesture is looked at.
 */
#include "platform/container/NotificationPermission.h"

#include <algorithm>
#include <cctype>

namespace tw {

Result<NotificationPermission::Mode> NotificationPermission::modeOf(const ShellPreferences& preferences) {
  std::string value = preferences.getString(kPreference, "ask");
  // Lower-cased first, so "Allow" or "DENY" are accepted too.
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  if (value == "ask") return Mode::Ask;
  if (value == "allow") return Mode::Allow;
  if (value == "deny") return Mode::Deny;
  // The preference is read again so that the message quotes the value as written, not the
  // lower-cased copy.
  return Status::invalidArgument("\"" + std::string(kPreference) + "\" must be \"ask\", \"allow\" or \"deny\", not \"" +
                                 preferences.getString(kPreference) + "\"");
}

NotificationPermission::NotificationPermission(const ShellPreferences& preferences, UserDefaults& defaults)
    : defaults_(defaults) {
  const auto mode = modeOf(preferences);
  // A bad value such as "maybe" makes modeOf fail, and the mode becomes Deny.
  mode_ = mode.isOk() ? *mode : Mode::Deny;
}

std::optional<bool> NotificationPermission::current() const {
  switch (mode_) {
    case Mode::Allow:
      return true;
    case Mode::Deny:
      return false;
    case Mode::Ask:
      break;
  }
  // Any stored text other than "granted" or "denied", or no entry at all, counts as undecided.
  const std::optional<std::string> remembered = defaults_.stringForKey(kRememberedKey);
  if (remembered == "granted") return true;
  if (remembered == "denied") return false;
  return std::nullopt;
}

NotificationPermission::Answer NotificationPermission::decide(bool fromAppTopFrame, bool afterGesture) const {
  if (!fromAppTopFrame) return Answer::Deny;
  if (const std::optional<bool> decided = current()) return *decided ? Answer::Grant : Answer::Deny;
  return afterGesture ? Answer::AskUser : Answer::Deny;
}

void NotificationPermission::remember(bool granted) {
  // Under Allow or Deny nothing is written, so a fixed mode never overwrites the user's stored
  // answer.
  if (mode_ == Mode::Ask) defaults_.setString(kRememberedKey, granted ? "granted" : "denied");
}

}  // namespace tw
