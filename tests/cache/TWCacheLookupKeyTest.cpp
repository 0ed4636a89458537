/*
 * Tests how TWCacheLookupKey::forURL turns a URL into the key used to find a cached entry under
 * both trailing-slash rules, and the URL splitting of TWURLParts it rests on.
 */
#include <gtest/gtest.h>

#include "cache/TWCacheLookupKey.h"
#include "cache/TWURLParts.h"

namespace tw {
namespace {

using Rule = TWCacheLookupKey::TrailingSlash;

TEST(TWCacheLookupKeyTest, KeyOfURL) {
  struct Case {
    const char* url;
    const char* serveKey;      // getResourceFromCache
    const char* interceptKey;  // interceptRequest
  };
  // The path is percent-decoded, and the fragment and port are dropped. A query with "&" or an "="
  // past its first character counts as parameters and is dropped; a bare suffix is kept, and an
  // empty query leaves no "?". Ignore strips a trailing slash, while Keep leaves it, which gives
  // "//" for the root.
  const Case cases[] = {
      {"https://h/app/page.js?abc123", "/app/page.js?abc123", "/app/page.js?abc123"},
      {"https://h/app/page.js?v=1&x=2", "/app/page.js", "/app/page.js"},
      // A query whose only "=" is its first character is a suffix, not parameters.
      {"https://h/app/page.js?=abc", "/app/page.js?=abc", "/app/page.js?=abc"},
      {"https://h/app/page.js?kAFQm+zST7_cg", "/app/page.js?kAFQm+zST7_cg", "/app/page.js?kAFQm+zST7_cg"},
      {"https://h/app/page.js?", "/app/page.js", "/app/page.js"},
      {"https://h/app/page.js?a&b=", "/app/page.js", "/app/page.js"},
      {"https://h/app/", "/app", "/app/"},
      {"https://h/app", "/app", "/app"},
      {"https://h/", "/", "//"},
      {"https://h/app/a%20b.js?h", "/app/a b.js?h", "/app/a b.js?h"},
      {"https://h/app/index.html#top", "/app/index.html", "/app/index.html"},
      {"https://h:8443/app/x.css?c1#frag", "/app/x.css?c1", "/app/x.css?c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(TWCacheLookupKey::forURL(c.url, Rule::Ignore), c.serveKey);
    EXPECT_EQ(TWCacheLookupKey::forURL(c.url, Rule::Keep), c.interceptKey);
  }
}

TEST(TWURLPartsTest, SplitsAndFindsQueryItems) {
  const auto parts = TWURLParts::parse("https://host:1/a/b%2Fc/?_ts=1&x=2#f");
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.authority, "host:1");
  EXPECT_EQ(parts.rawPath, "/a/b%2Fc/");
  // path() decodes "%2F" into a slash and drops the trailing slash, unlike rawPath.
  EXPECT_EQ(parts.path(), "/a/b/c");
  EXPECT_EQ(parts.query, "_ts=1&x=2");
  EXPECT_TRUE(parts.hasQueryItem("_ts"));
  EXPECT_TRUE(parts.hasQueryItem("x"));
  // hasQueryItem matches whole item names, with or without a value, never a prefix.
  EXPECT_FALSE(parts.hasQueryItem("_tsx"));
  EXPECT_FALSE(TWURLParts::parse("https://h/a?_tsx=1").hasQueryItem("_ts"));
  EXPECT_TRUE(TWURLParts::parse("https://h/a?y=1&_ts").hasQueryItem("_ts"));
  EXPECT_FALSE(TWURLParts::parse("https://h/a").query.has_value());
  // Malformed or cut-off escapes are left as they are; only "%41" becomes "A".
  EXPECT_EQ(percentDecode("%41%zz%4"), "A%zz%4");
}

}  // namespace
}  // namespace tw
