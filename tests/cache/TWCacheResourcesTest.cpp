/*
 * Tests TWCacheResources directly, without a server. A frame is made for one application version
 * over a TWCacheContext whose cache and bundle folders live in a temporary directory.
 * populateCacheEntriesForResourcePool builds the frame's entries from an optional pool, bundle
 * map, resource list, mappings and no-cache mappings, and any of these may be null. startDownload
 * then copies pre-bundled files into the cache or falls back to the network, reporting through the
 * progress, error and finish callbacks given to create(). Other tests cover file-name rules, the
 * version-tokens header, and localFilePath refusing names that lead out of their folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cache/TWCacheResources.h"
#include "platform/StableHash.h"
#include "tests/cache/CacheTestLog.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

class TWCacheResourcesTest : public ::testing::Test {
 protected:
  // dir_ is declared before context_, so it is built first and its path is valid in this
  // initializer.
  TWCacheResourcesTest()
      : context_(std::make_shared<TWCacheContext>(dir_.path() / "cache", dir_.path() / "bundle")) {
    // The cache folder must exist before any frame copies files into it.
    std::filesystem::create_directories(context_->cacheDirectory());
  }

  // The preBundle flag selects names under /www and copying from the bundle on download.
  TWCacheResourcesPtr frame(const std::string& version = "v1", bool preBundle = false) {
    return TWCacheResources::create(context_, "app.example", "App", version, preBundle, nullptr);
  }

  // log_ is declared first, so it is destroyed last, after the context and the temporary
  // directory.
  test::CacheTestLog log_;
  TempDir dir_;
  std::shared_ptr<TWCacheContext> context_;
};

// The four URLs hold one duplicate, so three resources are counted. Only the pool's entry counts
// as initial.
TEST_F(TWCacheResourcesTest, FillingReusesPoolEntriesAndCountsEachUrlOnce) {
  auto pooled = std::make_shared<TWCacheEntry>("/App/a.js?h1", "k/1", false);
  TWCacheEntryMap pool{{"/App/a.js?h1", pooled}};
  auto bundled = std::make_shared<TWCacheEntry>("/App/c.css?h3", "/www/c.css", true);
  bundled->mimeType = "text/css";
  bundled->encoding = "UTF-8";
  TWCacheEntryMap bundle{{"/App/c.css?h3", bundled}};
  std::vector<std::string> resources{"/App/a.js?h1", "/App/b.png?h2", "/App/c.css?h3", "/App/b.png?h2"};

  auto f = frame();
  f->populateCacheEntriesForResourcePool(&pool, &bundle, &resources, nullptr, nullptr);

  EXPECT_EQ(f->totalResourcesCount(), 3);
  EXPECT_EQ(f->initialResourcesCount(), 1);
  // A pool entry is reused as the same object.
  EXPECT_EQ(f->getResourceForUrl("/App/a.js?h1"), pooled);
  auto fresh = f->getResourceForUrl("/App/b.png?h2");
  ASSERT_TRUE(fresh);
  // A new entry's name is the application key, a slash, and the 64-bit stable hash of the full
  // URL, query included.
  EXPECT_EQ(fresh->fileName,
            applicationKey("app.example", "App") + "/" + std::to_string(stableHash64("/App/b.png?h2")));
  // The type follows the extension, and the encoding defaults to UTF-8.
  EXPECT_EQ(fresh->mimeType, "image/png");
  EXPECT_EQ(fresh->encoding, "UTF-8");
  EXPECT_FALSE(fresh->preBundled);
  auto fromBundle = f->getResourceForUrl("/App/c.css?h3");
  EXPECT_TRUE(fromBundle->preBundled);
  EXPECT_EQ(fromBundle->fileName, "/www/c.css");
  // A bundle entry is copied into a new object, unlike the pool entry above.
  EXPECT_NE(fromBundle, bundled);
}

// An alias shares its target's version map and file name. A no-cache alias whose target is not in
// the list keeps its own name derived from that target URL, stays NotCached, and logs a debug
// message.
TEST_F(TWCacheResourcesTest, MappingsShareTheTargetsVersionsOrKeepTheirOwnNameWhenTargetIsUnknown) {
  std::vector<std::string> resources{"/App/index.html?t1"};
  TWUrlMappings mappings{{"/App/", "/App/index.html?t1"}};
  TWUrlMappings noCache{{"/App/live", "/App/missing.json?t9"}};
  auto f = frame();
  f->populateCacheEntriesForResourcePool(nullptr, nullptr, &resources, &mappings, &noCache);

  auto target = f->getResourceForUrl("/App/index.html?t1");
  auto alias = f->getResourceForUrl("/App/");
  ASSERT_TRUE(alias);
  EXPECT_TRUE(alias->resourceMapping);
  // The pointers are compared, so both entries hold the same map object.
  EXPECT_EQ(alias->cacheVersions, target->cacheVersions);  // the same map object
  EXPECT_EQ(alias->fileName, target->fileName);

  auto orphan = f->getResourceForUrl("/App/live");
  EXPECT_TRUE(orphan->noCache);
  EXPECT_EQ(orphan->status, TWResourceStatus::NotCached);
  EXPECT_EQ(orphan->fileName, f->getFileNameForURL("/App/missing.json?t9", false));
  EXPECT_TRUE(
      log_.contains(TWLogLevel::Debug, "Manifest inconsistency: URL for mapping no cache was not found"));

  // The dictionary repeats the inputs and the version token, with no status field.
  Json dictionary = f->jsonDictionary();
  EXPECT_EQ(dictionary["resources"], Json::array({"/App/index.html?t1"}));
  EXPECT_EQ(dictionary["urlMappings"], (Json{{"/App/", "/App/index.html?t1"}}));
  EXPECT_EQ(dictionary["urlMappingsNoCache"], (Json{{"/App/live", "/App/missing.json?t9"}}));
  EXPECT_EQ(dictionary["versionToken"], "v1");
  EXPECT_FALSE(dictionary.contains("status"));
}

// For pre-bundle names the first path segment becomes www and the query is dropped. A first
// segment containing a dot, or a URL with a single segment, is kept as it is.
TEST_F(TWCacheResourcesTest, PreBundleFileNamesReplaceTheFirstSegmentWithWww) {
  auto f = frame();
  const std::pair<std::string, std::string> cases[] = {
      {"/MyApp/scripts/a.js?h", "/www/scripts/a.js"},
      {"/My-App_2/index.html", "/www/index.html"},
      {"/my.app/a.js", "/my.app/a.js"},
      {"/App", "/App"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(f->getFileNameForURL(url, true), name) << url;
}

// The header always lists the before-download, before-creation and target tokens in that order,
// with n/a for a token never set.
TEST_F(TWCacheResourcesTest, VersionTokensHeaderNamesTheThreeVersions) {
  auto f = frame("v3");
  EXPECT_EQ(f->getVersionTokensAsString(), "b-download: n/a ,b-creation: n/a ,t-version: v3");
  f->setVersionTokenBeforeCreation("v1");
  f->setVersionTokenBeforeDownloading("v2");
  EXPECT_EQ(f->getVersionTokensAsString(), "b-download: v2 ,b-creation: v1 ,t-version: v3");
}

// startDownload finishes synchronously here: right after it returns, both files are copied,
// progress counted 1 then 2, and finish was called once with success.
TEST_F(TWCacheResourcesTest, PreBundledResourcesAreCopiedIntoTheCacheAndFinishOnce) {
  dir_.write("bundle/www/a.js", "a");
  dir_.write("bundle/www/css/b.css", "b");
  std::vector<std::string> resources{"/App/a.js?x", "/App/css/b.css?y"};
  int finishes = 0;
  bool success = false;
  std::vector<int64_t> processed;
  auto f = TWCacheResources::create(
      context_, "app.example", "App", "v1", true, nullptr,
      [&](int64_t, int64_t done, int64_t) { processed.push_back(done); }, [](const std::string&) {},
      [&](bool ok) {
        ++finishes;
        success = ok;
      });
  f->populateCacheEntriesForResourcePool(nullptr, nullptr, &resources, nullptr, nullptr);
  f->startDownload();

  EXPECT_EQ(finishes, 1);
  EXPECT_TRUE(success);
  EXPECT_EQ(f->status(), TWFrameStatus::Complete);
  EXPECT_EQ(processed, (std::vector<int64_t>{1, 2}));
  for (const auto& url : resources) {
    auto entry = f->getResourceForUrl(url);
    EXPECT_EQ(entry->status, TWResourceStatus::Cached);
    EXPECT_FALSE(entry->preBundled);
    // Each copied entry records the frame's version v1 in its version map.
    EXPECT_EQ(entry->cacheVersions->count("v1"), 1u);
    EXPECT_TRUE(std::filesystem::exists(context_->localFilePath(*entry)));
  }
  // The entry's file name is relative to the cache folder.
  EXPECT_EQ(dir_.read(std::filesystem::path("cache") / *f->getResourceForUrl("/App/css/b.css?y")->fileName),
            "b");
}

// A bundle file that cannot be copied is logged and falls back to the network. With no download
// session that fallback fails at once, so the frame ends Failed with a single finish(false).
TEST_F(TWCacheResourcesTest, AFailedCopyFallsBackToTheNetworkSoTheFrameStillEnds) {
  dir_.write("bundle/www/a.js", "a");
  std::vector<std::string> resources{"/App/a.js?x", "/App/gone.js?y"};
  std::vector<std::string> errors;
  std::vector<bool> finishes;
  // The progress callback may be left empty.
  auto f = TWCacheResources::create(
      context_, "app.example", "App", "v1", true, nullptr, {},
      [&](const std::string& message) { errors.push_back(message); },
      [&](bool ok) { finishes.push_back(ok); });
  f->populateCacheEntriesForResourcePool(nullptr, nullptr, &resources, nullptr, nullptr);
  f->startDownload();

  // Without a download session the fallback fails at once and the frame aborts.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0],
            "Aborting resources download. Failed to download resource /App/gone.js?y: no download session");
  EXPECT_EQ(finishes, std::vector<bool>{false});
  EXPECT_EQ(f->status(), TWFrameStatus::Failed);
  EXPECT_TRUE(
      log_.contains(TWLogLevel::Error, "Could not copy resource /App/gone.js?y from prebundle with error:"));
  auto gone = f->getResourceForUrl("/App/gone.js?y");
  EXPECT_EQ(gone->status, TWResourceStatus::Failed);
  EXPECT_FALSE(gone->preBundled);
}

// localFilePath returns an empty path for a bundle name that escapes the bundle and for a cache
// name that escapes the cache folder. It logs an error naming the refused cache name.
TEST_F(TWCacheResourcesTest, NamesLeadingOutsideTheirFolderAreRefused) {
  dir_.write("secret", "s");
  TWCacheEntry bundled("/App/../../secret", "/www/../../secret", true);
  EXPECT_TRUE(context_->localFilePath(bundled).empty());
  TWCacheEntry cached("/x", "../secret", false);
  EXPECT_TRUE(context_->localFilePath(cached).empty());
  TWCacheEntry inside("/x", "123/456", false);
  // A name that stays inside resolves under the cache folder.
  EXPECT_EQ(context_->localFilePath(inside), context_->cacheDirectory() / "123" / "456");
  EXPECT_TRUE(log_.contains(TWLogLevel::Error, "Refused file name ../secret"));
}

}  // namespace
}  // namespace tw
