/*
 * Tests TWCacheEntry's dictionary form, its checked reading, addCacheVersion with an empty
 * version, and healMimeType. The dictionary keeps only fields that differ from their defaults,
 * plus cacheVersions, and fromDictionary reads it back field for field.
 */
#include <gtest/gtest.h>

#include "cache/TWCacheEntry.h"
#include "tests/cache/CacheTestLog.h"

namespace tw {
namespace {

TEST(TWCacheEntryTest, DictionaryOmitsDefaultsButAlwaysWritesCacheVersions) {
  TWCacheEntry entry("/App/a.js?h1", "123/456", false);
  // A fresh entry writes only url, fileName and an empty cacheVersions object.
  Json dictionary = entry.jsonDictionary();
  EXPECT_EQ(dictionary,
            (Json{{"url", "/App/a.js?h1"}, {"fileName", "123/456"}, {"cacheVersions", Json::object()}}));

  entry.status = TWResourceStatus::Cached;
  entry.noCache = true;
  entry.mimeType = "text/javascript";
  entry.addCacheVersion("v1");
  dictionary = entry.jsonDictionary();
  // Status is written as its number; Cached is 2.
  EXPECT_EQ(dictionary["status"], 2);
  EXPECT_EQ(dictionary["noCache"], true);
  EXPECT_FALSE(dictionary.contains("preBundled"));
  // cacheVersions is an object that maps each version token to itself.
  EXPECT_EQ(dictionary["cacheVersions"], (Json{{"v1", "v1"}}));
}

TEST(TWCacheEntryTest, ReadsBackWhatItWritesAndDefaultsMissingKeys) {
  TWCacheEntry entry("/App/b.css?h2", "1/2", true);
  entry.resourceMapping = true;
  entry.resourceToDelete = true;
  entry.status = TWResourceStatus::Failed;
  entry.mimeType = "text/css";
  entry.encoding = "iso-8859-1";
  entry.addCacheVersion("v1");
  entry.addCacheVersion("v2");
  auto read = TWCacheEntry::fromDictionary(entry.jsonDictionary());
  // A round trip through every field that was set gives back the same dictionary.
  EXPECT_EQ(read->jsonDictionary(), entry.jsonDictionary());

  // A dictionary with only a url reads with defaults: NotCached, not pre-bundled, no fileName and
  // an empty versions set.
  auto bare = TWCacheEntry::fromDictionary(Json{{"url", "/x"}});
  EXPECT_EQ(bare->status, TWResourceStatus::NotCached);
  EXPECT_FALSE(bare->preBundled);
  EXPECT_FALSE(bare->fileName.has_value());
  EXPECT_TRUE(bare->cacheVersions->empty());
}

TEST(TWCacheEntryTest, RefusesValuesOfTheWrongTypeOrRange) {
  // Each case is refused for a wrong type, or, for status 7, for being out of range. The wrong
  // types are a string status, a string preBundled, a number url, an array of versions, a number
  // version value, and an array instead of an object.
  const Json cases[] = {
      Json{{"status", "2"}},
      Json{{"status", 7}},
      Json{{"preBundled", "yes"}},
      Json{{"url", 12}},
      Json{{"cacheVersions", Json::array({"v1"})}},
      Json{{"cacheVersions", {{"v1", 1}}}},
      Json::array(),
  };
  for (const Json& dictionary : cases) {
    EXPECT_THROW(TWCacheEntry::fromDictionary(dictionary), std::invalid_argument) << dictionary.dump();
  }
}

TEST(TWCacheEntryTest, EmptyVersionIsRefusedWithALogLine) {
  test::CacheTestLog log;
  TWCacheEntry entry;
  entry.addCacheVersion("");
  // The empty token is not added; only a debug line records it.
  EXPECT_TRUE(entry.cacheVersions->empty());
  EXPECT_TRUE(log.contains(TWLogLevel::Debug, "Failed to add version to cache versions dictionary"));
}

TEST(TWCacheEntryTest, HealedMimeTypeComesFromThePathExtensionOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"/App/a.js?kAFQmDzST7DWlj99KOF_cg", "text/javascript"},
      {"/App/img/logo.png", "image/png"},
      {"/App/data.v1/readme", "*/*"},
      {"/App/page.html?x.css", "text/html"},
      {"/App/photo.jpg", "image/jpeg"},
      {"/App/model.glb", "*/*"},
  };
  for (const auto& [url, mime] : cases) {
    TWCacheEntry entry(url, "f", false);
    entry.healMimeType();
    EXPECT_EQ(entry.mimeType, mime) << url;
  }
}

}  // namespace
}  // namespace tw
