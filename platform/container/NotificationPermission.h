#pragma once

#include <optional>
#include <string>

#include "platform/Status.h"
#include "platform/UserDefaults.h"
#include "platform/container/ShellPreferences.h"

namespace tw {

// Whether the app's page may show desktop notifications: the "Notifications" preference ("ask",
// "allow" or "deny"; default "ask"), and under "ask" the user's answer, remembered in the app's
// user defaults. Only the top frame of the app's own page is ever granted; under "ask" the user is
// asked only when the request follows the user's own gesture there, so a page cannot raise the
// question by itself. Main thread.
class NotificationPermission {
 public:
  static constexpr const char* kPreference = "Notifications";
  // The user's answer under "ask": "granted" or "denied".
  static constexpr const char* kRememberedKey = "TWNotificationPermission";

  enum class Mode { Ask, Allow, Deny };
  enum class Answer { Grant, Deny, AskUser };

  // The mode the preference names; InvalidArgument for any other value.
  static Result<Mode> modeOf(const ShellPreferences& preferences);

  // An unusable preference counts as "deny" (the container refuses such a configuration at
  // start-up). defaults must outlive this object.
  NotificationPermission(const ShellPreferences& preferences, UserDefaults& defaults);

  // Whether the page may show notifications before it asks: true granted, false denied, absent
  // not decided yet (the page sees "default").
  std::optional<bool> current() const;

  // The answer to a request of a page: fromAppTopFrame when the app's own page asks from its top
  // frame, afterGesture when the user's gesture there came just before.
  Answer decide(bool fromAppTopFrame, bool afterGesture) const;

  // Keeps the user's answer for the next requests and runs.
  void remember(bool granted);

 private:
  Mode mode_;
  UserDefaults& defaults_;
};

}  // namespace tw
