/*
 * Checks how the shared manifest parser turns a decoded JSON root into a manifest. It reads the
 * version token, builds the versioned URL list by appending each suffix to its path, and fills two
 * alias tables whose targets are resolved against that list. Each test parses raw text, passes the
 * root's address to the parser and inspects the result. A null pointer or a root that is not an
 * object gives an empty result. An object with missing or mistyped members still gives a manifest,
 * with those parts left empty.
 */
#include <gtest/gtest.h>

#include "cache/TWManifestParser.h"

namespace tw {
namespace {

using Mappings = TWManifest::Mappings;

// Lets each case give its JSON as raw text.
Json parse(const char* text) { return Json::parse(text); }

TEST(TWManifestParserTest, ReadsTokenUrlsAndResolvesAliases) {
  // "/app/gone" points at a path with no urlVersions entry and no suffix of its own, so it is the
  // only alias expected to vanish. "/app/other" keeps its own "?zz" although its path is unlisted.
  const Json root = parse(R"({"manifest": {
      "versionToken": "v2",
      "urlVersions": {"/app/a.js": "?h1", "/app/index.html": "?t9", "/app/x.css": "?c3"},
      "urlMappings": {"/app/": "/app/index.html", "/app/gone": "/app/missing.js",
                      "/app/pinned": "/app/x.css?abc", "/app/other": "/app/unlisted.css?zz"},
      "urlMappingsNoCache": {"/app/live": "/app/a.js"}}})");
  auto manifest = TWManifestParser::sharedInstance().getManifestInfo(&root);
  // A hard stop, so the dereferences below never run on an empty result.
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->versionToken(), "v2");
  // Each urlVersions entry becomes path plus suffix: "/app/a.js" with "?h1" gives "/app/a.js?h1".
  // The expected list is in key order.
  EXPECT_EQ(manifest->urlVersions(),
            (std::vector<std::string>{"/app/a.js?h1", "/app/index.html?t9", "/app/x.css?c3"}));
  // Unversioned targets take their suffix from urlVersions, versioned ones stay as they are,
  // and a target that is neither is dropped.
  EXPECT_EQ(manifest->urlMappings(), (Mappings{{"/app/", "/app/index.html?t9"},
                                               {"/app/other", "/app/unlisted.css?zz"},
                                               {"/app/pinned", "/app/x.css?abc"}}));
  // The uncached table resolves the same way: "/app/a.js" has no suffix, so it picks up "?h1" from
  // urlVersions.
  EXPECT_EQ(manifest->urlMappingsNoCache(), (Mappings{{"/app/live", "/app/a.js?h1"}}));
}

TEST(TWManifestParserTest, MissingOrMistypedMembersGiveEmptyParts) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<std::string> token;
    size_t urls;
    size_t mappings;
  };
  // Each row gives the expected token and the sizes of the URL list and the cached alias table.
  // For the non-text row, only "/a" survives in urlVersions. Then "/x" resolves to "/a?1", "/y" is
  // not text, and "/z" finds no suffix because "/b" was skipped, which leaves 1 URL and 1 mapping.
  const Case cases[] = {
      {"no manifest object", R"({"other": 1})", std::nullopt, 0, 0},
      {"manifest is an array", R"({"manifest": [1, 2]})", std::nullopt, 0, 0},
      {"no urlVersions: aliases cannot resolve",
       R"({"manifest": {"versionToken": "t", "urlMappings": {"/a/": "/a/x?1"}}})", "t", 0, 0},
      {"token of the wrong type", R"({"manifest": {"versionToken": 7, "urlVersions": {"/a": "?1"}}})",
       std::nullopt, 1, 0},
      {"non-text suffixes and targets are skipped",
       R"({"manifest": {"urlVersions": {"/a": "?1", "/b": 2, "/c": null},
                        "urlMappings": {"/x": "/a", "/y": 3, "/z": "/b"}}})",
       std::nullopt, 1, 1},
      {"tables of the wrong type", R"({"manifest": {"urlVersions": "nope", "urlMappings": []}})",
       std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    // Tags any failure inside the loop with the row's name.
    SCOPED_TRACE(c.name);
    const Json root = parse(c.json);
    auto manifest = TWManifestParser::sharedInstance().getManifestInfo(&root);
    // Even a root with no manifest object yields a manifest, only an empty one.
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->versionToken(), c.token);
    EXPECT_EQ(manifest->urlVersions().size(), c.urls);
    EXPECT_EQ(manifest->urlMappings().size(), c.mappings);
    // No row has a urlMappingsNoCache member, so this table is expected empty every time.
    EXPECT_TRUE(manifest->urlMappingsNoCache().empty());
  }
}

TEST(TWManifestParserTest, RootThatIsNotAnObjectGivesNothing) {
  const Json array = parse("[1]");
  const Json text = parse(R"("manifest")");
  auto& parser = TWManifestParser::sharedInstance();
  // A null root is expected to give nothing, the same as an array or a string root.
  EXPECT_FALSE(parser.getManifestInfo(nullptr));
  EXPECT_FALSE(parser.getManifestInfo(&array));
  EXPECT_FALSE(parser.getManifestInfo(&text));
  EXPECT_FALSE(parser.getManifestVersion(nullptr));
  EXPECT_FALSE(parser.getManifestVersion(&array));
}

TEST(TWManifestParserTest, VersionAndManifestUrl) {
  const Json root = parse(R"({"manifest": {"versionToken": "abc"}})");
  auto& parser = TWManifestParser::sharedInstance();
  EXPECT_EQ(parser.getManifestVersion(&root), "abc");
  // The token is appended after "?", and with no token the bare file name is returned.
  EXPECT_EQ(parser.getManifestUrl("abc"), "manifest.json?abc");
  EXPECT_EQ(parser.getManifestUrl(std::nullopt), "manifest.json");
}

}  // namespace
}  // namespace tw
