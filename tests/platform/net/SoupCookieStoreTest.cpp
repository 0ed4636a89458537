/*
 * Checks the cookie store end to end. Response headers fill the store, and request headers, page
 * scripts and a reopened store read it back. Response cookies are matched by host, path and
 * scheme. Page-script writes are checked against HttpOnly, domain, size and per-domain count
 * bounds. Persistent cookies must come back from the SQLite file after the store is destroyed.
 * Change notifications are checked for their count and for arriving when the store can be read
 * again. The last two tests parse resolve lists into entries and entries into host, port and first
 * address.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "platform/NotificationCenter.h"
#include "platform/linux/net/SoupCookieStore.h"
#include "platform/net/NetworkSettings.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

TEST(SoupCookieStoreTest, StoresResponseCookiesAndMatchesThemByHostPathAndScheme) {
  SoupCookieStore store;
  // One header value carries three cookies separated by newlines, which is how repeated Set-Cookie
  // fields arrive folded. The page is https under /MyApp, so the Secure cookie with Path=/MyApp is
  // accepted.
  store.setCookiesFromResponseHeaders(
      {{"Set-Cookie", "sid=1; Path=/\napp=2; Path=/MyApp; Secure\nwide=3; Domain=example.test; Path=/"}},
      "https://www.example.test/MyApp/login");
  struct Case {
    std::string url;
    std::string cookie;  // empty: no Cookie field at all
  };
  // In the first case app=2 comes first because its path /MyApp is longer than /. The cookies sid
  // and wide share the path / and follow in the order they were set.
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
    // An empty expectation means the result has no field at all, not a Cookie field with an empty
    // value, so the whole map must be empty.
    if (item.cookie.empty()) {
      EXPECT_TRUE(fields.empty()) << item.url;
    } else {
      EXPECT_EQ(fields["cookie"], item.cookie) << item.url;
    }
  }
  // The domain cookie is one entry even though it matches several hosts, so the store holds
  // exactly the three cookies that were set.
  EXPECT_EQ(store.allCookies().size(), 3u);
}

// other.test is not a suffix of shop.example.co.uk, and co.uk is a public suffix that would reach
// every site under it, so both cookies must be refused.
TEST(SoupCookieStoreTest, RefusesCookiesForAnotherSiteOrAPublicSuffix) {
  SoupCookieStore store;
  store.setCookiesFromResponseHeaders({{"Set-Cookie", "a=1; Domain=other.test\nb=2; Domain=co.uk"}},
                                      "https://shop.example.co.uk/");
  // Neither cookie is kept: the store stays empty rather than keeping one of the two.
  EXPECT_TRUE(store.allCookies().empty());
}

TEST(SoupCookieStoreTest, PersistentCookiesSurviveInTheSqliteFileAndCanBeDeleted) {
  TempDir folder;
  auto file = folder.path() / "Cookies.sqlite";
  {
    // The store lives in an inner scope so that it is destroyed before the same file is opened
    // again below.
    SoupCookieStore store(file);
    // keep has a Max-Age and so is persistent; session has no expiry and lasts only as long as
    // this store.
    store.setCookiesFromResponseHeaders({{"Set-Cookie", "keep=1; Path=/; Max-Age=3600\nsession=2; Path=/"}},
                                        "https://app.test/");
    HTTPCookie manual;
    manual.name = "manual";
    manual.value = "v";
    manual.domain = "app.test";
    manual.path = "/";
    // An expiry an hour ahead makes the hand-made cookie persistent, and its secure flag must
    // survive the round trip through the file.
    manual.expiresUnix = time(nullptr) + 3600;
    manual.secure = true;
    store.setCookie(manual);
  }
  SoupCookieStore reopened(file);
  auto cookies = reopened.cookiesForURL("https://app.test/");
  ASSERT_EQ(cookies.size(), 2u);  // the session cookie is not kept on disk
  // The order returned by cookiesForURL is not relied on, so the names are sorted before
  // comparing.
  std::vector<std::string> names{cookies[0].name, cookies[1].name};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keep", "manual"}));
  for (const auto& cookie : cookies) {
    if (cookie.name == "manual") {
      EXPECT_TRUE(cookie.secure);
    }
  }
  // Whichever cookie comes first is deleted, and in either case exactly one remains in the
  // reopened store.
  reopened.deleteCookie(cookies[0]);
  EXPECT_EQ(reopened.allCookies().size(), 1u);
}

TEST(SoupCookieStoreTest, PageScriptWritesKeepPathsExpiryAndDeletionAndNeverTouchHttpOnlyCookies) {
  SoupCookieStore store;
  const std::string page = "https://app.test/App/index.html";
  // The server's HttpOnly sid at path / is the cookie a page script must neither see nor replace.
  store.setCookiesFromResponseHeaders({{"Set-Cookie", "sid=server; Path=/; HttpOnly"}},
                                      "https://app.test/App/");
  struct Write {
    std::string text;
    bool accepted;
  };
  // Each write is paired with whether it must be accepted. A write without a path gets the page's
  // default path /App, which is why sid=page does not collide with the server's sid at /. The last
  // write is a value of kMaxPageScriptCookieBytes plus its name, which is over the size bound.
  const Write writes[] = {
      {"theme=dark", true},
      {"scoped=1; path=/App/pages", true},
      {"gone=1", true},
      {"gone=; max-age=0", true},  // deletes it
      {"old=1; max-age=3600", true},
      {"old=1; expires=Thu, 01 Jan 1970 00:00:00 GMT", true},  // deletes it
      {"wide=1; domain=app.test", true},
      {"safe=1; Secure; SameSite=Strict", true},
      {"x=1; HttpOnly", false},
      {"sid=page; path=/", false},  // would replace the server's HttpOnly cookie
      {"sid=page", true},           // another path: another cookie
      {"y=1; domain=other.test", false},
      {"big=" + std::string(CookieStore::kMaxPageScriptCookieBytes, 'v'), false},
  };
  for (const Write& write : writes) {
    const Status status = store.setCookieFromPageScript(page, write.text);
    // Only the first 40 characters of a write are printed, because the oversized write is very
    // long.
    EXPECT_EQ(status.isOk(), write.accepted) << write.text.substr(0, 40) << ": " << status.message();
  }
  // Longer paths first, then older cookies first, as browsers list them; the page's own default
  // path is /App.
  EXPECT_EQ(store.cookiesForPageScripts(page).text, "theme=dark; wide=1; safe=1; sid=page");
  // Under /App/pages, scoped matches and comes first because its path is the longest.
  EXPECT_EQ(store.cookiesForPageScripts("https://app.test/App/pages/a.html").text,
            "scoped=1; theme=dark; wide=1; safe=1; sid=page");
  // A page on another host gets empty text, not an error.
  EXPECT_EQ(store.cookiesForPageScripts("https://other.test/").text, "");
  // The server's HttpOnly cookie is still its own, and still goes to the server.
  EXPECT_EQ(store.requestHeaderFieldsForURL(page)["cookie"],
            "theme=dark; wide=1; safe=1; sid=page; sid=server");
}

TEST(SoupCookieStoreTest, APageScriptCannotGrowADomainPastItsBoundButMayStillReplaceItsCookies) {
  SoupCookieStore store;
  const std::string page = "https://app.test/";
  // The loop fills the domain to exactly the bound with distinct names.
  for (size_t i = 0; i < CookieStore::kMaxPageScriptCookiesPerDomain; ++i) {
    ASSERT_TRUE(store.setCookieFromPageScript(page, "c" + std::to_string(i) + "=1").isOk()) << i;
  }
  // A new name past the bound is refused, and the message reports how many cookies the domain
  // already holds.
  const Status refused = store.setCookieFromPageScript(page, "one-more=1");
  EXPECT_FALSE(refused.isOk());
  EXPECT_NE(refused.message().find("already holds 180 cookies"), std::string::npos) << refused.message();
  // Replacing an existing name does not grow the count, so it is allowed at the bound.
  EXPECT_TRUE(store.setCookieFromPageScript(page, "c0=2").isOk());
  // Deleting c1 frees one slot, which lets the previously refused name in on the next line.
  EXPECT_TRUE(store.setCookieFromPageScript(page, "c1=; max-age=0").isOk());
  EXPECT_TRUE(store.setCookieFromPageScript(page, "one-more=1").isOk());
  // The count is back at exactly the bound: c0 was replaced, c1 was removed and one-more was
  // added.
  EXPECT_EQ(store.allCookies().size(), CookieStore::kMaxPageScriptCookiesPerDomain);
}

TEST(SoupCookieStoreTest, PageCookiesSayWhenTheFirstOfThemExpires) {
  SoupCookieStore store;
  const std::string page = "https://app.test/";
  // The value -1 means no expiry to report, both for an empty store and when only session cookies
  // exist.
  EXPECT_EQ(store.cookiesForPageScripts(page).earliestExpiryUnix, -1);
  ASSERT_TRUE(store.setCookieFromPageScript(page, "session=1").isOk());
  EXPECT_EQ(store.cookiesForPageScripts(page).earliestExpiryUnix, -1);
  // now is taken before the max-age writes, so sooner expires no earlier than now + 60. The lower
  // bound of now + 59 allows for one second of rounding.
  const int64_t now = time(nullptr);
  ASSERT_TRUE(store.setCookieFromPageScript(page, "later=1; max-age=600").isOk());
  ASSERT_TRUE(store.setCookieFromPageScript(page, "sooner=1; max-age=60").isOk());
  // HttpOnly cookies are not the page's: their expiry does not count.
  store.setCookiesFromResponseHeaders({{"Set-Cookie", "hidden=1; Max-Age=5; HttpOnly"}}, page);
  const int64_t earliest = store.cookiesForPageScripts(page).earliestExpiryUnix;
  EXPECT_GE(earliest, now + 59);
  // The upper bound uses a fresh time plus one second. The hidden cookie expires about now + 5,
  // below now + 59, so a passing check shows that HttpOnly expiries are ignored.
  EXPECT_LE(earliest, time(nullptr) + 61);
}

TEST(SoupCookieStoreTest, ChangesAreAnnouncedOnceTheStoreCanBeReadAgain) {
  SoupCookieStore store;
  const std::string page = "https://app.test/";
  std::vector<std::pair<uint64_t, std::string>> seen;
  const auto token = NotificationCenter::defaultCenter().addObserver(
      CookieStore::kDidChangeNotification, [&](const Notification& notification) {
        // The default center is shared, so announcements from any other sender are skipped.
        if (notification.sender != static_cast<const CookieStore*>(&store)) return;
        // Reading from inside the announcement: the store's lock is no longer held.
        seen.emplace_back(notification.object["changeCount"].get<uint64_t>(),
                          store.cookiesForPageScripts(page).text);
      });
  // Three changes are expected: this write, the response cookie b and the deletion of a. The read
  // and the refused HttpOnly write must not announce anything.
  ASSERT_TRUE(store.setCookieFromPageScript(page, "a=1").isOk());
  EXPECT_EQ(store.cookiesForPageScripts(page).text, "a=1");  // a read changes nothing
  store.setCookiesFromResponseHeaders({{"Set-Cookie", "b=2"}}, page);
  ASSERT_TRUE(store.setCookieFromPageScript(page, "a=; max-age=0").isOk());
  EXPECT_FALSE(store.setCookieFromPageScript(page, "c=1; HttpOnly").isOk());  // refused: no change
  // The observer captures store and seen by reference, so it is removed before they go out of
  // scope.
  NotificationCenter::defaultCenter().removeObserver(token);

  using Seen = std::vector<std::pair<uint64_t, std::string>>;
  // Each entry pairs the change count with what a read inside the announcement saw, which shows
  // that each change is already applied when it is announced.
  EXPECT_EQ(seen, (Seen{{1, "a=1"}, {2, "a=1; b=2"}, {3, "b=2"}}));
  EXPECT_EQ(store.changeCount(), 3u);
}

TEST(NetworkSettingsTest, ResolveListsKeepEntriesWithSeveralAddressesTogether) {
  using List = std::vector<std::string>;
  // Commas separate entries, unless the next part is a bare address, in which case it joins the
  // previous entry's address list.
  EXPECT_EQ(NetworkSettings::parseResolveList("a.test:443:127.0.0.1, b.test:8443:127.0.0.1"),
            (List{"a.test:443:127.0.0.1", "b.test:8443:127.0.0.1"}));
  // ::1 carries no host or port, so it stays with the a.test entry. b.test:443:[::1] starts a new
  // entry.
  EXPECT_EQ(NetworkSettings::parseResolveList("a.test:443:127.0.0.1,::1,b.test:443:[::1]"),
            (List{"a.test:443:127.0.0.1,::1", "b.test:443:[::1]"}));
  // Parts that are blank after trimming are dropped, leaving an empty list.
  EXPECT_TRUE(NetworkSettings::parseResolveList(" , ").empty());
}

TEST(NetworkSettingsTest, ResolveEntriesReadApartIntoHostPortAndFirstAddress) {
  using Host = NetworkSettings::ResolvedHost;
  // Only the first address is kept, and brackets around an IPv6 address are removed. An entry is
  // rejected when its port is empty, is not a number, or is above 65535 (as 70000 is), or when it
  // has no address, no host or no colons at all.
  const std::pair<std::string, std::optional<Host>> cases[] = {
      {"a.test:443:127.0.0.1", Host{"a.test", 443, "127.0.0.1"}},
      {"a.test:8443:127.0.0.2,::1", Host{"a.test", 8443, "127.0.0.2"}},
      {"localhost:9:[::1]", Host{"localhost", 9, "::1"}},
      {"a.test::127.0.0.1", std::nullopt},
      {"a.test:http:127.0.0.1", std::nullopt},
      {"a.test:70000:127.0.0.1", std::nullopt},
      {"a.test:443:", std::nullopt},
      {":443:127.0.0.1", std::nullopt},
      {"a.test", std::nullopt},
  };
  for (const auto& [entry, expected] : cases)
    EXPECT_EQ(NetworkSettings::parseResolveEntry(entry), expected) << entry;
}

}  // namespace
}  // namespace tw
