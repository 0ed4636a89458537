/*
 * Checks the two header filters. Request headers from a page lose the names the test treats as the
 * browser's own, and the rest pass through. Response headers come back as a JSON object with
 * lower-cased names and without the cookies they set.
 */
#include <gtest/gtest.h>

#include "http/TWHttpHeadersUtils.h"

namespace tw {

// Names are matched without regard to case, so "HOST" is dropped like "Host". "Secret" and
// "Origin-Id" only begin like forbidden names, and both are kept.
TEST(TWHttpHeadersUtilsTest, RequestHeadersLoseWhatOnlyTheBrowserMaySet) {
  const HTTPHeaders given = {{"Cookie", "a=1"},
                             {"Sec-Fetch-Mode", "cors"},
                             {"Proxy-Authorization", "x"},
                             {"HOST", "evil.test"},
                             {"Content-Length", "9"},
                             {"User-Agent", "me"},
                             {"X-Trace", "t-1"},
                             {"Content-Type", "text/plain"},
                             {"Secret", "kept: no dash after sec"},
                             {"Origin-Id", "kept: not origin"}};
  const HTTPHeaders kept = TWHttpHeadersUtils::processRequestHeaders(given);
  const HTTPHeaders expected = {{"X-Trace", "t-1"},
                                {"Content-Type", "text/plain"},
                                {"Secret", "kept: no dash after sec"},
                                {"Origin-Id", "kept: not origin"}};
  EXPECT_EQ(kept, expected);
}

TEST(TWHttpHeadersUtilsTest, ResponseHeadersAreLowerCasedWithoutTheCookiesTheySet) {
  const HTTPHeaders given = {{"Set-Cookie", "a=1"},
                             {"Set-Cookie2", "b=2"},
                             {"Content-Type", "text/html"},
                             {"X-Request-ID", "Keep-Case"}};
  // Only the names are lower-cased; "Keep-Case" keeps its case as a value. Both Set-Cookie and
  // Set-Cookie2 are dropped.
  EXPECT_EQ(TWHttpHeadersUtils::processResponseHeaders(given),
            (Json{{"content-type", "text/html"}, {"x-request-id", "Keep-Case"}}));
}

}  // namespace tw
