/*
 * Checks NewWindowPolicy, which decides how a request to open a new window is handled, from its
 * URL and whether the user made a gesture. In every case here, a request without a gesture is
 * refused. With a gesture, the app's own origin, an empty URL, about:blank and blobs of the app
 * origin open an app window, and origins listed in PopupOrigins open a popup. Other web and mailto
 * links go to the desktop browser, while data:, javascript: and other origins under the app's
 * scheme are refused. parsePopupOrigins reads a list separated by commas, spaces or tabs and
 * refuses any entry that is more than scheme, host and an optional port.
 */
#include "platform/container/NewWindowPolicy.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

ShellPreferences preferences(const std::string& name, const std::string& value) {
  ShellPreferences preferences;
  preferences.set(name, value);
  return preferences;
}

using Disposition = NewWindowDisposition;

TEST(NewWindowPolicyTest, OnlyTheUsersGestureOpensAndTheOriginSaysWhere) {
  const NewWindowPolicy policy(
      "tidewell://apps.example.com:8443",
      preferences("PopupOrigins", "https://accounts.example.com, https://login.example.org:8443/\tHTTPS://Auth.Example.NET:443"));
  const struct {
    const char* url;
    bool gesture;
    Disposition expected;
  } cases[] = {
      {"tidewell://apps.example.com:8443/App/page.html", true, Disposition::AppWindow},
      {"tidewell://APPS.example.com:8443/App/page.html", true, Disposition::AppWindow},
      {"tidewell://apps.example.com:8443/App/page.html", false, Disposition::Refused},
      {"", true, Disposition::AppWindow},
      {"about:blank", true, Disposition::AppWindow},
      {"about:blank", false, Disposition::Refused},
      {"blob:tidewell://apps.example.com:8443/1f0e", true, Disposition::AppWindow},
      {"blob:https://elsewhere.example.com/1f0e", true, Disposition::Refused},
      // Another origin under the app's scheme belongs to no one.
      {"tidewell://apps.example.com/App/page.html", true, Disposition::Refused},
      {"tidewell://other.example.com:8443/App/page.html", true, Disposition::Refused},
      {"https://accounts.example.com/authorize?client=1", true, Disposition::Popup},
      {"https://accounts.example.com:443/authorize", true, Disposition::Popup},
      {"https://auth.example.net/", true, Disposition::Popup},
      {"https://login.example.org:8443/", true, Disposition::Popup},
      {"https://accounts.example.com/authorize", false, Disposition::Refused},
      {"https://login.example.org/", true, Disposition::DesktopBrowser},
      {"http://accounts.example.com/", true, Disposition::DesktopBrowser},
      {"https://accounts.example.com@attacker.example.net/", true, Disposition::DesktopBrowser},
      {"https://accounts.example.com.attacker.example.net/", true, Disposition::DesktopBrowser},
      {"https://example.org/elsewhere", false, Disposition::Refused},
      {"mailto:someone@example.org", true, Disposition::DesktopBrowser},
      {"mailto:someone@example.org", false, Disposition::Refused},
      {"data:text/html,<p>hi</p>", true, Disposition::Refused},
      {"javascript:alert(1)", true, Disposition::Refused},
  };
  // A host that only begins with a listed name, or a listed name placed before @ as user info, is
  // not that origin and goes to the desktop browser.
  for (const auto& c : cases) {
    EXPECT_EQ(policy.decide(c.url, c.gesture), c.expected) << c.url << (c.gesture ? " with" : " without")
                                                           << " a gesture";
  }
}

TEST(NewWindowPolicyTest, PopupOriginsMustBeOriginsAndNothingMore) {
  // Hosts are lowercased, the trailing slash and the default port 443 are dropped, and a
  // non-default port such as 8080 is kept.
  const auto parsed = NewWindowPolicy::parsePopupOrigins(
      preferences("PopupOrigins", " https://A.example.com:443/ ,http://b.example.com:8080 "));
  ASSERT_TRUE(parsed.isOk()) << parsed.status().message();
  EXPECT_EQ(*parsed, (std::vector<std::string>{"https://a.example.com", "http://b.example.com:8080"}));
  // Preferences without PopupOrigins parse successfully.
  EXPECT_TRUE(NewWindowPolicy::parsePopupOrigins(ShellPreferences()).isOk());

  // Each bad entry follows a good one, so the whole list is refused because of that entry: a path,
  // no scheme, no host, user info, a query, or a port without a host.
  for (const char* bad : {"https://accounts.example.com/authorize", "accounts.example.com", "https://",
                          "https://user@accounts.example.com", "https://a.example.com?x=1", "https://:443"}) {
    const auto refused =
        NewWindowPolicy::parsePopupOrigins(preferences("PopupOrigins", std::string("https://ok.example.com ") + bad));
    ASSERT_FALSE(refused.isOk()) << bad;
    EXPECT_EQ(refused.status().message(),
              "\"" + std::string(bad) + "\" in \"PopupOrigins\" is not an origin (scheme://host[:port])");
  }
}

}  // namespace
}  // namespace tw
