/*
 * Tests TWApplicationCache over a temporary folder. It covers which frames swapCache makes the
 * running one, how entries are pooled and shared between versions, and how marking and gathering
 * pick what to delete. It also covers the lookup order across the running frame, the pool and the
 * pre-bundle frame, and the dictionary form read back, including an older layout and damaged
 * input. Most tests build frames with storedFrame, swap them in, then inspect the running frame,
 * the pool and the frame list.
 */
#include <gtest/gtest.h>

#include "cache/TWApplicationCache.h"
#include "tests/cache/CacheTestLog.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

class TWApplicationCacheTest : public ::testing::Test {
 protected:
  // context_ puts its cache and bundle folders inside dir_, so each test starts with empty folders
  // of its own.
  TWApplicationCacheTest()
      : context_(std::make_shared<TWCacheContext>(dir_.path() / "cache", dir_.path() / "bundle")),
        cache_(std::make_shared<TWApplicationCache>(context_, "app.example", "App", nullptr, "42")) {}

  // A frame whose urls are all stored (status 2, version recorded, MIME type set).
  TWCacheResourcesPtr storedFrame(const std::string& version, const std::vector<std::string>& urls,
                                  const TWCacheEntryMap* pool = nullptr) {
    auto frame = TWCacheResources::create(context_, "app.example", "App", version, false, nullptr);
    // With a pool, urls already in it reuse that entry object, which is how two versions come to
    // share one entry; with no pool, each url gets a new entry.
    frame->populateCacheEntriesForResourcePool(pool, nullptr, &urls, nullptr, nullptr);
    // Marking each entry Cached with this version is what lets swapCache accept the frame; one
    // entry left Failed makes it refuse, as ARefusedSwapStillPoolsTheReadyEntries shows.
    for (const auto& [key, entry] : frame->cacheEntries()) {
      entry->status = TWResourceStatus::Cached;
      entry->addCacheVersion(version);
    }
    frame->setStatus(TWFrameStatus::Complete);
    // Only registers the frame among the cache's frames; it becomes the running one only through
    // swapCache.
    cache_->addCacheFrame(frame);
    return frame;
  }

  // Members are built in declaration order, so the log captures lines from the construction of
  // everything below, and dir_ exists before context_ uses its path.
  test::CacheTestLog log_;
  TempDir dir_;
  std::shared_ptr<TWCacheContext> context_;
  TWApplicationCachePtr cache_;
};

TEST_F(TWApplicationCacheTest, OnlyCompleteOrUpgradedFramesAreSwappedIn) {
  // New, Downloading and Failed frames are refused; Complete and Upgraded are taken. Each case
  // uses a fresh empty frame, so the second check compares the running frame against this case's
  // frame only.
  const std::pair<TWFrameStatus, bool> cases[] = {
      {TWFrameStatus::New, false},    {TWFrameStatus::Downloading, false}, {TWFrameStatus::Complete, true},
      {TWFrameStatus::Failed, false}, {TWFrameStatus::Upgraded, true},
  };
  for (const auto& [status, swapped] : cases) {
    auto frame = TWCacheResources::create(context_, "app.example", "App", "v", false, nullptr);
    frame->setStatus(status);
    EXPECT_EQ(cache_->swapCache(frame), swapped) << static_cast<int>(status);
    EXPECT_EQ(cache_->getCurrentRunningFrame() == frame, swapped);
  }
}

TEST_F(TWApplicationCacheTest, PreBundleFramesAreNeverSwappedIn) {
  auto running = storedFrame("v1", {"/App/a.js"});
  ASSERT_TRUE(cache_->swapCache(running));
  // Created with true where storedFrame passes false, which makes it a pre-bundle frame.
  auto bundle = TWCacheResources::create(context_, "app.example", "App", "b1", true, nullptr);
  bundle->setStatus(TWFrameStatus::Complete);
  // swapCache still returns true here, so its result alone does not tell that the running frame
  // changed; only the debug line records the refusal.
  EXPECT_TRUE(cache_->swapCache(bundle));
  EXPECT_EQ(cache_->getCurrentRunningFrame(), running);
  EXPECT_TRUE(log_.contains(TWLogLevel::Debug, "Unable to execute swap cache with a prebundle frame"));
}

TEST_F(TWApplicationCacheTest, ARefusedSwapStillPoolsTheReadyEntries) {
  auto frame = storedFrame("v1", {"/App/a.js", "/App/b.js"});
  // One url that is not ready is enough to refuse the swap.
  frame->getResourceForUrl("/App/b.js")->status = TWResourceStatus::Failed;
  EXPECT_FALSE(cache_->swapCache(frame));
  // The entry that was ready still went into the pool, yet no running frame was set.
  auto pool = cache_->getCacheEntries();
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool["/App/a.js"], frame->getResourceForUrl("/App/a.js"));
  EXPECT_FALSE(cache_->getCurrentRunningFrame());
}

TEST_F(TWApplicationCacheTest, RollbackReturnsToThePreviousFrameOnce) {
  auto first = storedFrame("v1", {"/App/a.js"});
  auto second = storedFrame("v2", {"/App/a.js"});
  ASSERT_TRUE(cache_->swapCache(first));
  // Clears the previous version recorded by the first swap, so after the next swap the previous
  // one is exactly first.
  cache_->clearPreviousVersion();
  ASSERT_TRUE(cache_->swapCache(second));
  cache_->rollbackToPreviousVersion();
  EXPECT_EQ(cache_->getCurrentRunningFrame(), first);
  // The first rollback used up the previous version, so a second one leaves first running.
  cache_->rollbackToPreviousVersion();
  EXPECT_EQ(cache_->getCurrentRunningFrame(), first);
}

TEST_F(TWApplicationCacheTest, AFileSharedByTwoVersionsIsDeletedOnlyWhenBothAreMarked) {
  auto v1 = storedFrame("v1", {"/App/shared.js", "/App/old.js"});
  ASSERT_TRUE(cache_->swapCache(v1));
  TWCacheEntryMap pool = cache_->getCacheEntries();
  // Filling v2 from a copy of the pool makes shared.js the very object v1 holds, now carrying both
  // versions, while new.js gets a new entry.
  auto v2 = storedFrame("v2", {"/App/shared.js", "/App/new.js"}, &pool);
  ASSERT_TRUE(cache_->swapCache(v2));
  auto shared = v2->getResourceForUrl("/App/shared.js");
  EXPECT_EQ(shared, v1->getResourceForUrl("/App/shared.js"));
  EXPECT_EQ(shared->cacheVersions->size(), 2u);

  cache_->markForDeletion();  // marks v1 only
  EXPECT_TRUE(v1->frameToDelete());
  // shared.js stays unmarked because v2 still lists it; old.js, held by v1 alone, is marked.
  EXPECT_FALSE(shared->resourceToDelete);
  EXPECT_TRUE(v1->getResourceForUrl("/App/old.js")->resourceToDelete);

  // Gathering returns the marked entries, removes the marked frame from the list and drops the
  // gathered urls from the pool, keeping shared.js there for v2.
  auto gathered = cache_->gatherResourcesToDelete();
  ASSERT_EQ(gathered.size(), 1u);
  EXPECT_EQ(gathered[0]->url, "/App/old.js");
  EXPECT_EQ(cache_->getCacheFrames(), std::vector<TWCacheResourcesPtr>{v2});
  EXPECT_EQ(cache_->getCacheEntries().count("/App/old.js"), 0u);
  EXPECT_EQ(cache_->getCacheEntries().count("/App/shared.js"), 1u);
}

TEST_F(TWApplicationCacheTest, MarkingAnOldVersionNeverTakesTheRunningVersionsEntryOutOfThePool) {
  // v2 was filled while the pool lacked the url, so both versions hold their own entry object.
  auto v1 = storedFrame("v1", {"/App/a.js"});
  auto v2 = storedFrame("v2", {"/App/a.js"});
  ASSERT_TRUE(cache_->swapCache(v1));
  // After this swap v1 is no longer running, so it is the frame markForDeletion picks.
  ASSERT_TRUE(cache_->swapCache(v2));
  auto kept = v2->getResourceForUrl("/App/a.js");
  ASSERT_NE(kept, v1->getResourceForUrl("/App/a.js"));

  cache_->markForDeletion();
  // v1's own a.js object is gathered because it is marked, while the pool key for a.js points at
  // v2's object, which must stay.
  auto gathered = cache_->gatherResourcesToDelete();
  ASSERT_EQ(gathered.size(), 1u);
  EXPECT_EQ(gathered[0], v1->getResourceForUrl("/App/a.js"));
  EXPECT_EQ(cache_->getCacheEntries()["/App/a.js"], kept);
  EXPECT_FALSE(kept->resourceToDelete);
}

TEST_F(TWApplicationCacheTest, LookupPrefersRunningFrameThenPoolThenPreBundle) {
  auto running = storedFrame("v1", {"/App/a.js"});
  ASSERT_TRUE(cache_->swapCache(running));
  // An entry for the same url, held only by the pre-bundle frame, which must lose to the running
  // frame's.
  auto other = std::make_shared<TWCacheEntry>("/App/a.js", "other", false);
  auto bundle = TWCacheResources::create(context_, "app.example", "App", "b1", true, nullptr);
  bundle->addResource(other, "/App/a.js");
  auto onlyBundled = std::make_shared<TWCacheEntry>("/App/z.js", "/www/z.js", true);
  bundle->addResource(onlyBundled, "/App/z.js");
  cache_->addPreBundleFrame(bundle);

  // The running frame is asked first, then the pool, then pre-bundle frames; a url found nowhere
  // yields nullptr.
  EXPECT_EQ(cache_->getCacheEntryForURL("/App/a.js"), running->getResourceForUrl("/App/a.js"));
  EXPECT_EQ(cache_->getCacheEntryForURL("/App/z.js"), onlyBundled);
  EXPECT_EQ(cache_->getCacheEntryForURL("/App/none.js"), nullptr);
  // Version lookup also finds frames added with addPreBundleFrame, not only those added with
  // addCacheFrame.
  EXPECT_EQ(cache_->getCacheFrameForVersion("b1"), bundle);
}

TEST_F(TWApplicationCacheTest, DictionaryFormReadsBackToTheSameModel) {
  // Maps "/App/" to the index page, so the frame gets an entry under "/App/" as well as the one
  // under its own url.
  TWUrlMappings mappings{{"/App/", "/App/index.html?t"}};
  auto frame = TWCacheResources::create(context_, "app.example", "App", "v1", false, nullptr);
  std::vector<std::string> urls{"/App/index.html?t", "/App/a.js?h"};
  frame->populateCacheEntriesForResourcePool(nullptr, nullptr, &urls, &mappings, nullptr);
  // updateResource does through the frame what storedFrame does by hand, so the frame can be
  // swapped in.
  for (const auto& url : urls) frame->updateResource(frame->getResourceForUrl(url), TWResourceStatus::Cached);
  frame->setStatus(TWFrameStatus::Complete);
  cache_->addCacheFrame(frame);
  ASSERT_TRUE(cache_->swapCache(frame));
  auto pending = TWCacheResources::create(context_, "app.example", "App", "v2", false, nullptr);
  std::vector<std::string> next{"/App/a.js?h", "/App/b.js?i"};
  TWCacheEntryMap pool = cache_->getCacheEntries();
  // The pending frame takes a.js?h from the pool and gets a new NotCached entry for b.js?i; it is
  // registered but never swapped in.
  pending->populateCacheEntriesForResourcePool(&pool, nullptr, &next, nullptr, nullptr);
  cache_->addCacheFrame(pending);
  cache_->updateState().newestSigned = TWSignedRelease{"v1", 1765700000};

  Json dictionary = cache_->createCacheManifest();
  EXPECT_EQ(dictionary["cachedVersion"], "v1");
  EXPECT_EQ(dictionary["cachedFrames"].size(), 2u);

  auto read = TWApplicationCache::fromDictionary(context_, dictionary, false, nullptr);
  // Writing the read model gives back the same dictionary. The checks below show it also rebuilds
  // shared objects: the pending frame and the pool hold one a.js?h entry.
  EXPECT_EQ(read->createCacheManifest(), dictionary);
  EXPECT_EQ(read->getCurrentCacheVersion(), "v1");
  auto readPending = read->getCacheFrameForVersion("v2");
  ASSERT_TRUE(readPending);
  EXPECT_EQ(readPending->getResourceForUrl("/App/a.js?h"), read->getCacheEntries()["/App/a.js?h"]);
  EXPECT_EQ(readPending->getResourceForUrl("/App/b.js?i")->status, TWResourceStatus::NotCached);
  // Reading keeps the version that was running when the pending frame was created.
  EXPECT_EQ(readPending->versionTokenBeforeCreation(), "v1");
  EXPECT_EQ(read->updateState().newestSigned, (TWSignedRelease{"v1", 1765700000}));
  // Compares the cacheVersions pointers, so the mapped entry and the index page entry share one
  // versions set, not equal copies.
  EXPECT_EQ(read->getCurrentRunningFrame()->getResourceForUrl("/App/")->cacheVersions,
            read->getCacheEntries()["/App/index.html?t"]->cacheVersions);
}

TEST_F(TWApplicationCacheTest, OlderFormatBecomesAnUpgradedRunningFrameBeforeTheStoredFrames) {
  // Older layout: a flat cachedEntries map and a cachedVersion, with no running frame among
  // cachedFrames.
  Json older = {
      {"applicationHostname", "app.example"},
      {"applicationPath", "App"},
      {"cachedApplication", "42"},
      {"cachedVersion", "old"},
      {"cachedEntries",
       {{"/App/a.js", {{"url", "/App/a.js"}, {"fileName", "42/1"}, {"status", 2}, {"noCache", true}}},
        {"/App/", {{"url", "/App/index.html"}, {"fileName", "42/2"}, {"status", 2}}},
        {"/App/b.js",
         {{"url", "/App/b.js"}, {"fileName", "/www/b.js"}, {"preBundled", true}, {"status", 2}}}}},
      {"cachedFrames", Json::array({{{"versionToken", "next"}, {"resources", Json::array({"/App/c.js"})}}})},
  };
  // With true, the flat entries become a running frame marked Upgraded, placed before the frames
  // read from cachedFrames.
  auto read = TWApplicationCache::fromDictionary(context_, older, true, nullptr);
  auto running = read->getCurrentRunningFrame();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->status(), TWFrameStatus::Upgraded);
  EXPECT_EQ(running->cacheEntries().size(), 3u);
  // The upgrade clears noCache and sets resourceMapping only where the key differs from the
  // entry's url, as for "/App/". It also marks the pre-bundled entry NotCached.
  EXPECT_FALSE(running->getResourceForUrl("/App/a.js")->noCache);
  EXPECT_FALSE(running->getResourceForUrl("/App/a.js")->resourceMapping);
  EXPECT_TRUE(running->getResourceForUrl("/App/")->resourceMapping);
  EXPECT_EQ(running->getResourceForUrl("/App/b.js")->status, TWResourceStatus::NotCached);
  // The old entries go into the running frame, not into the pool.
  EXPECT_TRUE(read->getCacheEntries().empty());
  auto frames = read->getCacheFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], running);
  EXPECT_EQ(frames[1]->versionToken(), "next");
  // The stored frame records the old cachedVersion as the version it was created over.
  EXPECT_EQ(frames[1]->versionTokenBeforeCreation(), "old");
}

TEST_F(TWApplicationCacheTest, DamagedDictionariesAreRefused) {
  // Each case has one fault: a container of the wrong kind, a string where the resources array
  // belongs, a status out of range, or a hostname that is a number. The rest are a fileName that
  // climbs out with "..", and a newestSigned sequence given as a string or as a negative number.
  const Json cases[] = {
      Json{{"cachedEntries", Json::array()}},
      Json{{"cachedFrames", {{"versionToken", "v"}}}},
      Json{{"cachedFrames", Json::array({{{"resources", "a"}}})}},
      Json{{"cachedFrames", Json::array({{{"status", 9}}})}},
      Json{{"applicationHostname", 5}},
      Json{{"cachedEntries", {{"/a", {{"url", "/a"}, {"fileName", "../../etc/passwd"}}}}}},
      Json{{"updateState", {{"newestSigned", {{"version", "v1"}, {"sequence", "1765700000"}}}}}},
      Json{{"updateState", {{"newestSigned", {{"version", "v1"}, {"sequence", -1}}}}}},
  };
  for (const Json& dictionary : cases) {
    // Each fault throws std::invalid_argument rather than giving a partial cache; the dump names
    // the failing case.
    EXPECT_THROW(TWApplicationCache::fromDictionary(context_, dictionary, false, nullptr),
                 std::invalid_argument)
        << dictionary.dump();
  }
}

}  // namespace
}  // namespace tw
