#include <gtest/gtest.h>

#include "platform/linux/net/SoupCookieStore.h"
#include "platform/net/NetworkSettings.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

TEST(SoupCookieStoreTest, StoresResponseCookiesAndMatchesThemByHostPathAndScheme) {
  SoupCookieStore store;
  store.setCookiesFromResponseHeaders(
      {{"Set-Cookie", "sid=1; Path=/\napp=2; Path=/MyApp; Secure\nwide=3; Domain=example.test; Path=/"}},
      "https://www.example.test/MyApp/login");
  struct Case {
    std::string url;
    std::string cookie;  // empty: no Cookie field at all
  };
  const Case cases[] = {
      {"https://www.example.test/MyApp/a.js", "app=2; sid=1; wide=3"},
      {"https://www.example.test/Other/", "sid=1; wide=3"},
      {"http://www.example.test/MyApp/a.js", "sid=1; wide=3"},  // Secure needs https
      {"https://api.example.test/", "wide=3"},                  // only the domain cookie crosses hosts
      {"https://another.test/", ""},
      {"not a url", ""},
  };
  for (const Case& item : cases) {
    HTTPHeaders fields = store.requestHeaderFieldsForURL(item.url);
    if (item.cookie.empty()) {
      EXPECT_TRUE(fields.empty()) << item.url;
    } else {
      EXPECT_EQ(fields["cookie"], item.cookie) << item.url;
    }
  }
  EXPECT_EQ(store.allCookies().size(), 3u);
}

TEST(SoupCookieStoreTest, RefusesCookiesForAnotherSiteOrAPublicSuffix) {
  SoupCookieStore store;
  store.setCookiesFromResponseHeaders({{"Set-Cookie", "a=1; Domain=other.test\nb=2; Domain=co.uk"}},
                                      "https://shop.example.co.uk/");
  EXPECT_TRUE(store.allCookies().empty());
}

TEST(SoupCookieStoreTest, PersistentCookiesSurviveInTheSqliteFileAndCanBeDeleted) {
  TempDir folder;
  auto file = folder.path() / "Cookies.sqlite";
  {
    SoupCookieStore store(file);
    store.setCookiesFromResponseHeaders({{"Set-Cookie", "keep=1; Path=/; Max-Age=3600\nsession=2; Path=/"}},
                                        "https://app.test/");
    HTTPCookie manual;
    manual.name = "manual";
    manual.value = "v";
    manual.domain = "app.test";
    manual.path = "/";
    manual.expiresUnix = time(nullptr) + 3600;
    manual.secure = true;
    store.setCookie(manual);
  }
  SoupCookieStore reopened(file);
  auto cookies = reopened.cookiesForURL("https://app.test/");
  ASSERT_EQ(cookies.size(), 2u);  // the session cookie is not kept on disk
  std::vector<std::string> names{cookies[0].name, cookies[1].name};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keep", "manual"}));
  for (const auto& cookie : cookies) {
    if (cookie.name == "manual") {
      EXPECT_TRUE(cookie.secure);
    }
  }
  reopened.deleteCookie(cookies[0]);
  EXPECT_EQ(reopened.allCookies().size(), 1u);
}

TEST(NetworkSettingsTest, ResolveListsKeepEntriesWithSeveralAddressesTogether) {
  using List = std::vector<std::string>;
  EXPECT_EQ(NetworkSettings::parseResolveList("a.test:443:127.0.0.1, b.test:8443:127.0.0.1"),
            (List{"a.test:443:127.0.0.1", "b.test:8443:127.0.0.1"}));
  EXPECT_EQ(NetworkSettings::parseResolveList("a.test:443:127.0.0.1,::1,b.test:443:[::1]"),
            (List{"a.test:443:127.0.0.1,::1", "b.test:443:[::1]"}));
  EXPECT_TRUE(NetworkSettings::parseResolveList(" , ").empty());
}

}  // namespace
}  // namespace tw
