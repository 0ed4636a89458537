/*
 * Tests the space check made before fetching a version, and the version manifest it reads sizes
 * from. bytesToFetch adds up the listed sizes of urls not yet stored, and counts separately those
 * the manifest gives no size for. refusal compares that need plus a kept-free margin with the free
 * space, without overflowing. TWVersionManifest::parse must accept the optional tables and refuse
 * badly typed values with one exact message each.
 */
#include <gtest/gtest.h>

#include <limits>

#include "cache/TWFreeSpaceCheck.h"

namespace tw {
namespace {

// Only the token and the size table matter to the space check, so the other tables stay empty.
TWVersionManifest manifestWithSizes(std::map<std::string, uint64_t> sizes) {
  TWVersionManifest manifest;
  manifest.versionToken = "v2";
  manifest.urlSizes = std::move(sizes);
  return manifest;
}

TEST(TWFreeSpaceCheckTest, CountsTheListedSizeOfWhatIsNotStoredYetEachURLOnce) {
  const auto manifest = manifestWithSizes({{"/A/a.js", 1000}, {"/A/b.css", 200}, {"/A/stored.png", 5000}});
  // Sizes are looked up by path with the version query removed. So a.js counts once although
  // listed twice. stored.png is skipped as already stored. 1000 + 200 gives 1200, and unlisted.txt
  // only raises unknownSizes.
  const auto need = TWFreeSpaceCheck::bytesToFetch(
      {"/A/a.js?h1", "/A/b.css?h2", "/A/a.js?h1", "/A/stored.png?h3", "/A/unlisted.txt?h4"}, manifest,
      [](const std::string& url) { return url == "/A/stored.png?h3"; });
  EXPECT_EQ(need.bytes, 1200u);
  EXPECT_EQ(need.unknownSizes, 1u);
}

TEST(TWFreeSpaceCheckTest, RefusesWhatDoesNotFitWithTheMarginAndNeverWrapsAround) {
  constexpr uint64_t kMB = 1000 * 1000;
  constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* name;
    uint64_t need;
    uint64_t available;
    uint64_t margin;
    std::optional<std::string> refusal;
  };
  // Space fits when need plus margin is at most the free space: 10 MB + 50 MB against 60 MB
  // passes. The messages round need and margin up to the next tenth of a megabyte and free space
  // down, so 10 MB plus one byte reads 10.1 and 3.05 MB free reads 3.0. The two huge cases would
  // overflow a plain sum. A wrapped total would look small and wrongly pass.
  const Case cases[] = {
      {"fits exactly", 10 * kMB, 60 * kMB, 50 * kMB, std::nullopt},
      {"one byte short", 10 * kMB + 1, 60 * kMB, 50 * kMB,
       "not enough free space for version v2: needs 10.1 MB, 60.0 MB free (50.0 MB are kept free)"},
      {"the margin alone does not fit", 0, 3 * kMB + 50 * 1000, 50 * kMB,
       "not enough free space for version v2: needs 0.0 MB, 3.0 MB free (50.0 MB are kept free)"},
      {"a server's absurd size", kHuge, 60 * kMB, 50 * kMB,
       "not enough free space for version v2: needs 18446744073709.6 MB, 60.0 MB free (50.0 MB are kept "
       "free)"},
      {"an absurd margin", 1, kHuge, kHuge,
       std::string("not enough free space for version v2: needs 0.1 MB, "
                   "18446744073709.5 MB free (18446744073709.6 MB are kept free)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second field, the count of unknown sizes, is zero so that only bytes decide the result.
    EXPECT_EQ(TWFreeSpaceCheck::refusal("v2", {c.need, 0}, c.available, c.margin), c.refusal);
  }
}

TEST(TWVersionManifestTest, ReadsTheTokenAndTheOptionalTablesAndRefusesWrongTypes) {
  const Result<TWVersionManifest> manifest = TWVersionManifest::parse(
      R"({"manifest": {"versionToken": "v2", "urlVersions": {"/A/a.js": "?h1"}, "urlSizes": {"/A/a.js": 3},
          "urlSha256": {"/A/a.js": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}}})");
  ASSERT_TRUE(manifest.isOk()) << manifest.status().message();
  EXPECT_EQ(manifest->versionToken, "v2");
  EXPECT_EQ(manifest->urlVersions.at("/A/a.js"), "?h1");
  EXPECT_EQ(manifest->urlSizes.at("/A/a.js"), 3u);
  // The digest is kept as the 64-character text it was given.
  EXPECT_EQ(manifest->urlSha256.at("/A/a.js").size(), 64u);
  // The tables are optional: a manifest without them is read as it always was.
  EXPECT_TRUE(TWVersionManifest::parse(R"({"manifest": {"versionToken": "v2"}})").isOk());
  // A manifest without "sequence" leaves it empty instead of zero.
  EXPECT_FALSE(manifest->sequence);
  const auto sequenced =
      TWVersionManifest::parse(R"({"manifest": {"versionToken": "v2", "sequence": 1765700000}})");
  ASSERT_TRUE(sequenced.isOk());
  EXPECT_EQ(sequenced->sequence, 1765700000u);

  struct Case {
    const char* bytes;
    const char* error;
  };
  // Each malformed manifest maps to one corrupt status with a fixed message. A negative,
  // fractional or string value is refused. So is a sequence of 2^63, which puts the upper bound
  // just below it.
  const Case cases[] = {
      {"{\"manifest\": ", "the manifest is not JSON"},
      {R"({"other": {}})", "the manifest has no \"manifest\" object"},
      {R"({"manifest": {"urlVersions": {}}})", "the manifest has no version token"},
      {R"({"manifest": {"versionToken": "v2", "urlSizes": {"/A/a.js": -1}}})",
       "the manifest's size of /A/a.js is not a whole number of bytes"},
      {R"({"manifest": {"versionToken": "v2", "urlSizes": {"/A/a.js": 1.5}}})",
       "the manifest's size of /A/a.js is not a whole number of bytes"},
      {R"({"manifest": {"versionToken": "v2", "urlSizes": [1]}})",
       "the manifest's urlSizes is not an object"},
      {R"({"manifest": {"versionToken": "v2", "urlSha256": {"/A/a.js": "BA78"}}})",
       "the manifest's SHA-256 of /A/a.js is not 64 lower-case hex digits"},
      {R"({"manifest": {"versionToken": "v2", "sequence": -3}})",
       "the manifest's sequence is not a whole number below 2^63"},
      {R"({"manifest": {"versionToken": "v2", "sequence": "7"}})",
       "the manifest's sequence is not a whole number below 2^63"},
      {R"({"manifest": {"versionToken": "v2", "sequence": 9223372036854775808}})",
       "the manifest's sequence is not a whole number below 2^63"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(TWVersionManifest::parse(c.bytes).status(), Status::corrupt(c.error));
  }
}

}  // namespace
}  // namespace tw
