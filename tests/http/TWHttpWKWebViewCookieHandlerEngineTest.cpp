/*
 * Checks the message text that carries the cookie string to the page, and the app origin the
 * plugin derives from the start page.
 */
#include <gtest/gtest.h>

#include "http/TWHttpPlugin.h"
#include "http/TWHttpWKWebViewCookieHandlerEngine.h"

namespace tw {

TEST(TWHttpWKWebViewCookieHandlerEngineTest, TheCookieTextReachesThePageAsAJsonListOfItsText) {
  struct Case {
    std::optional<std::string> cookie;
    std::string message;
  };
  // An absent cookie and an empty one give the same message: a list holding one empty string.
  const std::vector<Case> cases = {
      {std::nullopt, R"([""])"},
      {"", R"([""])"},
      {"a=1; b=2", R"(["a=1; b=2"])"},
      // Quotes, backslashes and line breaks stay inside the one string.
      {"x=\"]);alert(1);//\\\n", R"(["x=\"]);alert(1);//\\\n"])"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.cookie.value_or("(absent)"));
    EXPECT_EQ(TWHttpWKWebViewCookieHandlerEngine::cookieListMessage(item.cookie), item.message);
  }
}

TEST(TWHttpPluginOriginTest, TheAppOriginIsTheStartPagesSchemeHostAndPort) {
  // The host is lower-cased and the path dropped. An explicit port stays part of the origin.
  EXPECT_EQ(TWHttpPlugin::appOriginOf("tidewell://App.Test/A/index.html"), "tidewell://app.test");
  EXPECT_EQ(TWHttpPlugin::appOriginOf("tidewell://app.test:8443/A/index.html"), "tidewell://app.test:8443");
  // Without a start page no page origin, not even "null", matches.
  for (const std::string startPage : {"", "index.html", "about:blank"}) {
    SCOPED_TRACE(startPage);
    const std::string origin = TWHttpPlugin::appOriginOf(startPage);
    EXPECT_EQ(origin.find("://"), std::string::npos);
    EXPECT_NE(origin, "null");
  }
}

}  // namespace tw
