/*
 * Exercises the native cache engine's persistence and settings. The cache manifest is written as a
 * binary property list under data/TWNativeCache, with its content hash and a created flag kept in
 * user defaults. Tests cover reading it back at start-up, upgrading an older-format manifest,
 * deleting versions marked earlier, rolling back a swap whose write fails, and range checks on
 * download-session options. Most tests build engines through the fixture's makeEngine and install
 * versions with installVersion. That helper drives the path a finished update takes: register the
 * application cache, populate a frame, store its files, mark it complete and swap. A fresh engine
 * over the same directory then stands for the app's next start.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "cache/TWCacheExceptions.h"
#include "cache/TWNativeCache.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "tests/cache/CacheEngineFixture.h"
#include "tests/test_util/BinaryPropertyList.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw {
namespace {

// Every version is installed under this host and application path, and keyForHostname combines
// them into the application key.
constexpr const char* kHost = "app.example";
constexpr const char* kApp = "App";

// Adds version installation and manifest reading to the shared engine fixture.
class TWNativeCacheTest : public test::CacheEngineFixture {
 protected:
  // Makes version the running frame of the application, with files of the given contents, through
  // the engine's swap (which writes the manifest).
  TWCacheResourcesPtr installVersion(TWNativeCache& engine, const std::string& version,
                                     const std::map<std::string, std::string>& files,
                                     const TWUrlMappings& mappings = {}) {
    std::string key = TWNativeCache::keyForHostname(kHost, kApp);
    // Reuses an existing application cache, so a second install adds a frame to the same cache.
    auto cache = engine.applicationEntries().objectForKey(key);
    if (!cache) {
      // Created once per engine for this host and app, with the engine's download-session getter.
      cache = std::make_shared<TWApplicationCache>(engine.context(), kHost, kApp,
                                                   engine.getDownloadSessionBlock(), key);
      engine.applicationEntries().setObject(cache, key);
    }
    // The application's directory must exist before storeEntry writes files into it.
    engine.createCacheDirectoryForApplication(key);
    std::vector<std::string> urls;
    // URLs come from the fixture's versioned(path, content), the same call the tests use later to
    // look entries up.
    for (const auto& [path, content] : files) urls.push_back(versioned(path, content));
    auto frame = TWCacheResources::create(engine.context(), kHost, kApp, version, false, nullptr);
    // The frame is populated against a copy of the cache's current entries, taken as the pool,
    // together with the URL list and the alias table.
    TWCacheEntryMap pool = cache->getCacheEntries();
    frame->populateCacheEntriesForResourcePool(&pool, nullptr, &urls, &mappings, nullptr);
    cache->addCacheFrame(frame);
    for (const auto& [path, content] : files) storeEntry(engine, frame, versioned(path, content), content);
    // Complete plus UpdateReady is what swapCache needs once an application is current. The
    // Downloading case further down is refused.
    frame->setStatus(TWFrameStatus::Complete);
    engine.setOngoingCacheResources(frame);
    engine.changeCacheStatus(TWCacheStatus::UpdateReady);
    // The swap writes the manifest, so after every install the file on disk reflects the new
    // running frame.
    EXPECT_TRUE(engine.swapCache());
    return frame;
  }

  // A missing or unreadable file reads as empty text.
  std::string readManifest() const { return readWholeFile(manifestPath()).value_or(""); }
};

// On a first run a missing manifest is a warning. Otherwise it is an error whose wording depends
// on whether the created flag says the file once existed.
TEST_F(TWNativeCacheTest, MissingManifestIsReportedByFirstRunAndHistory) {
  struct Case {
    bool firstRun;
    std::optional<std::string> created;
    TWLogLevel level;
    std::string message;
  } cases[] = {
      {true, std::nullopt, TWLogLevel::Warning, "not found. This is the first run so it's expected."},
      {false, "true", TWLogLevel::Error, "not found. The file had been created previously."},
      {false, std::nullopt, TWLogLevel::Error, "not found. The file was never created."},
  };
  for (const auto& c : cases) {
    test::CacheTestLog log;
    TempDir dir;
    TWNativeCacheSettings s;
    s.applicationSupportDirectory = dir.path() / "data";
    s.userDefaults = std::make_shared<UserDefaults>(dir.path() / "defaults.json");
    if (c.created) s.userDefaults->setString("TWCacheManifestFileCreated", *c.created);
    // The two zeros are the request and resource timeouts, in the same order as
    // sharedInstanceWithFirstRun's 12 and 34 below.
    TWNativeCache engine(c.firstRun, 0, 0, s);
    EXPECT_TRUE(log.contains(c.level, "Failed to load cache manifest: File")) << c.message;
    EXPECT_TRUE(log.contains(c.level, c.message)) << c.message;
    EXPECT_TRUE(engine.applicationEntries().allKeys().empty());
    // Nothing is written at start-up, but the cache directory is created.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "TWNativeCache" / "TWCacheManifest.plist"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data" / "TWNativeCache"));
    // The created flag reads "false" when it was never set, and stays "true" when it was.
    EXPECT_EQ(s.userDefaults->stringForKey("TWCacheManifestFileCreated"), c.created.value_or("false"));
    EXPECT_EQ(engine.currentStatus(), TWCacheStatus::Uncached);
  }
}

TEST_F(TWNativeCacheTest, ManifestWrittenIsReadBackByAFreshEngineWithTheSameModel) {
  Json written;
  std::string bytes;
  {
    auto engine = makeEngine(true);
    installVersion(*engine, "v1", {{"/App/index.html", "<html>1</html>"}, {"/App/a.js", "a1"}},
                   {{"/App/", versioned("/App/index.html", "<html>1</html>")}});
    // createCacheManifest gives the in-memory model as JSON, the same form the binary file decodes
    // to.
    written = engine->createCacheManifest();
    bytes = readManifest();
    // Equal models give equal bytes.
    engine->writeCacheManifest();
    // Writing the same model again must give identical bytes, which the stored hash depends on.
    EXPECT_EQ(readManifest(), bytes);
  }
  EXPECT_EQ(jsonFromPropertyList(bytes), written);
  EXPECT_TRUE(bytes.starts_with("bplist00"));
  EXPECT_EQ(written["nativeCacheVersion"], "2.0.0");
  EXPECT_EQ(defaults().stringForKey("TWCacheManifestFileCreated"), "true");
  // The stored hash covers the exact bytes on disk.
  EXPECT_EQ(defaults().stringForKey("TWCacheManifestFileHash"), TWFileChecksum::contentHashOfData(bytes));

  auto fresh = makeEngine();
  EXPECT_TRUE(log_.contains(TWLogLevel::Debug, "Native cache successfully loaded"));
  // A fresh engine rebuilds a model equal to the one written.
  EXPECT_EQ(fresh->createCacheManifest(), written);
  EXPECT_EQ(fresh->currentApplication(), TWNativeCache::keyForHostname(kHost, kApp));
  auto running = fresh->currentApplicationCache()->getCurrentRunningFrame();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->versionToken(), "v1");
  auto entry = running->getResourceForUrl(versioned("/App/a.js", "a1"));
  EXPECT_EQ(entry->status, TWResourceStatus::Cached);
  // The stored entry still resolves to a file holding the original content.
  EXPECT_EQ(readWholeFile(fresh->getLocalFilePath(*entry)), "a1");
  // A manifest already in the current format needs no upgrade.
  EXPECT_FALSE(fresh->cacheUpgrade());
}

TEST_F(TWNativeCacheTest, AManifestEditedOnDiskIsIgnoredUnlessNoHashWasStored) {
  {
    auto engine = makeEngine(true);
    installVersion(*engine, "v1", {{"/App/a.js", "a1"}});
  }
  std::string bytes = readManifest();
  // Rename the version, as a hand edit would: the binary list holds the text "v1" once (marker
  // 0x52: an ASCII text of two characters), wherever it is used.
  const std::string v1 = "\x52v1";
  // Equal first and last positions mean the text occurs once, so a single replace renames every
  // use. If the text were absent, both would be npos and the replace below would throw.
  ASSERT_EQ(bytes.find(v1), bytes.rfind(v1));
  // The replacement has the same length, so every offset in the binary list stays valid.
  bytes.replace(bytes.find(v1), v1.size(), "\x52v9");
  ASSERT_TRUE(writeFileAtomically(manifestPath(), bytes).isOk());

  // The stored hash no longer matches the edited bytes, so the whole file is refused and the
  // engine starts empty.
  auto ignored = makeEngine();
  EXPECT_TRUE(log_.contains(TWLogLevel::Error, "Cache manifest file is corrupt or invalid"));
  EXPECT_TRUE(ignored->applicationEntries().allKeys().empty());
  EXPECT_FALSE(ignored->currentApplication());
  ignored.reset();

  // With no stored hash, the file is read as it is, with only a warning, and the edit shows.
  defaults().removeObject("TWCacheManifestFileHash");
  auto loaded = makeEngine();
  EXPECT_TRUE(log_.contains(TWLogLevel::Warning, "Cache manifest file hash in preferences is empty"));
  EXPECT_EQ(loaded->currentApplicationCache()->getCurrentCacheVersion(), "v9");
}

TEST_F(TWNativeCacheTest, DamagedManifestsLeaveAnEmptyEngineWithTheReasonLogged) {
  std::string good;
  {
    auto engine = makeEngine(true);
    installVersion(*engine, "v1", {{"/App/a.js", "a1"}});
    good = readManifest();
  }
  auto plist = [](const Json& root) { return propertyListXmlFromJson(root).value(); };
  // Builds an XML property list of nested arrays of the given depth. 100000 levels are used to
  // probe deep nesting.
  auto deepArrays = [](size_t depth) {
    std::string text = "<plist version=\"1.0\">";
    for (size_t i = 0; i < depth; ++i) text += "<array>";
    for (size_t i = 0; i < depth; ++i) text += "</array>";
    return text + "</plist>";
  };
  // Bytes that do not decode are logged as invalid or corrupted. Content that decodes into the
  // wrong shapes is logged as a parse failure. A file name that climbs out of the cache directory
  // gets its own message.
  struct Case {
    std::string name;
    std::string bytes;
    std::string logged;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2), "is invalid or corrupted"},
      {"not a plist", "this is not a property list", "is invalid or corrupted"},
      {"empty", "", "is invalid or corrupted"},
      {"root is an array", plist(Json::array({1, 2})), "is invalid or corrupted"},
      {"entries of the wrong type", plist(Json{{"nativeCacheVersion", "2.0.0"}, {"cachedEntries", "x"}}),
       "Failed to parse cache manifest file"},
      {"application key of the wrong type", plist(Json{{"cachedApplication", 5}}),
       "Failed to parse cache manifest file"},
      {"file name outside the cache",
       plist(Json{
           {"nativeCacheVersion", "2.0.0"},
           {"cachedEntries",
            {{"1", {{"cachedEntries", {{"/a", {{"url", "/a"}, {"fileName", "../../../etc/passwd"}}}}}}}}}}),
       "leads outside"},
      // libplist asserts on a UTF-16 key holding U+0000: the file is refused before it gets there.
      {"binary list with a NUL inside a key",
       test::binaryPropertyList({"\xD1\x01\x02", std::string("\x62\x00\x61\x00\x00", 5), "\x51v"}),
       "is invalid or corrupted"},
      {"binary list with a NUL inside a text",
       test::binaryPropertyList({"\xD1\x01\x02", "\x51k",
                                 std::string("\x53"
                                             "a\0b",
                                             4)}),
       "is invalid or corrupted"},
      {"nested far too deep", deepArrays(100000), "is invalid or corrupted"},
  };
  for (const auto& c : cases) {
    test::CacheTestLog log;
    // Each row replaces the manifest written by the good install.
    ASSERT_TRUE(writeFileAtomically(manifestPath(), c.bytes).isOk());
    // The stored hash matches, so the damage is found by reading, not by the integrity check.
    defaults().setString("TWCacheManifestFileHash", TWFileChecksum::contentHashOfData(c.bytes));
    auto engine = makeEngine();
    // On failure the whole log is dumped to show what was reported instead.
    EXPECT_TRUE(log.contains(TWLogLevel::Error, c.logged)) << c.name << "\n" << log.dump();
    EXPECT_TRUE(engine->applicationEntries().allKeys().empty()) << c.name;
    EXPECT_FALSE(engine->currentApplication()) << c.name;
  }
}

TEST_F(TWNativeCacheTest, AnOlderFormatManifestIsUpgradedWhenThePreBundleIsInPlace) {
  std::string key = TWNativeCache::keyForHostname(kHost, kApp);
  // Only b.js is present in the bundle, while gone.js is listed as pre-bundled but missing.
  dir_.write("bundle/www/b.js", "bundled b");
  dir_.write("data/TWNativeCache/" + key + "/1", "a1");
  // A 1.0 manifest holding one cached entry, two pre-bundled entries and an alias entry whose url
  // differs from its key.
  Json older = {
      {"nativeCacheVersion", "1.0"},
      {"cachedApplication", key},
      {"cachedEntries",
       {{key,
         {{"applicationHostname", kHost},
          {"applicationPath", kApp},
          {"cachedApplication", key},
          {"cachedVersion", "old"},
          {"cachedEntries",
           {{"/App/a.js",
             {{"url", "/App/a.js"},
              {"fileName", key + "/1"},
              {"status", 2},
              {"mimeType", "text/javascript"}}},
            {"/App/b.js",
             {{"url", "/App/b.js"},
              {"fileName", "/www/b.js"},
              {"preBundled", true},
              {"mimeType", "text/javascript"}}},
            {"/App/gone.js",
             {{"url", "/App/gone.js"},
              {"fileName", "/www/gone.js"},
              {"preBundled", true},
              {"mimeType", "text/javascript"}}},
            {"/App/alias", {{"url", "/App/a.js"}, {"fileName", key + "/1"}, {"status", 2}}}}}}}}},
  };
  ASSERT_TRUE(writeFileAtomically(manifestPath(), propertyListXmlFromJson(older).value()).isOk());

  auto engine = makeEngine();
  // Loading an older format flags the engine for upgrade and leaves the running frame Upgraded
  // until the conversion runs.
  ASSERT_TRUE(engine->cacheUpgrade());
  auto cache = engine->currentApplicationCache();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->getCurrentRunningFrame()->status(), TWFrameStatus::Upgraded);

  // The pre-bundle registers its frame, then asks for the conversion.
  auto bundle = TWCacheResources::create(engine->context(), kHost, kApp, "b1", true, nullptr);
  std::vector<std::string> bundled{"/App/b.js", "/App/gone.js"};
  bundle->populateCacheEntriesForResourcePool(nullptr, nullptr, &bundled, nullptr, nullptr);
  cache->addPreBundleFrame(bundle);
  engine->upgradeCacheIfNeeded();

  EXPECT_FALSE(engine->cacheUpgrade());
  EXPECT_EQ(engine->currentStatus(), TWCacheStatus::Idle);
  EXPECT_TRUE(log_.contains(TWLogLevel::Debug, "Cache upgraded with success"));
  auto running = cache->getCurrentRunningFrame();
  EXPECT_EQ(running->status(), TWFrameStatus::Complete);
  auto b = running->getResourceForUrl("/App/b.js");
  // The bundled file is copied into the cache, and the entry stops being pre-bundled.
  EXPECT_EQ(b->status, TWResourceStatus::Cached);
  EXPECT_FALSE(b->preBundled);
  EXPECT_EQ(readWholeFile(engine->getLocalFilePath(*b)), "bundled b");
  auto gone = running->getResourceForUrl("/App/gone.js");
  // A pre-bundled file absent from the bundle becomes a failed entry rather than a dangling one.
  EXPECT_EQ(gone->status, TWResourceStatus::Failed);
  EXPECT_FALSE(gone->preBundled);
  // The entry whose url differs from its key becomes a resource mapping.
  EXPECT_TRUE(running->getResourceForUrl("/App/alias")->resourceMapping);

  auto stored = jsonFromPropertyList(readManifest()).value();
  // The upgraded model is written back in the current format.
  EXPECT_EQ(stored["nativeCacheVersion"], "2.0.0");
  engine.reset();
  auto fresh = makeEngine();
  // Loading again finds the current format, so no second upgrade runs. The version and the
  // converted b.js entry persist.
  EXPECT_FALSE(fresh->cacheUpgrade());
  EXPECT_EQ(fresh->currentApplicationCache()->getCurrentCacheVersion(), "old");
  EXPECT_EQ(fresh->currentApplicationCache()->getCacheEntries().count("/App/b.js"), 1u);
}

TEST_F(TWNativeCacheTest, MarkedVersionsLoseTheirFilesAtTheNextStart) {
  std::filesystem::path oldFile, sharedFile, newFile;
  {
    auto engine = makeEngine(true);
    auto v1 = installVersion(*engine, "v1", {{"/App/shared.js", "s"}, {"/App/old.js", "o"}});
    auto v2 = installVersion(*engine, "v2", {{"/App/shared.js", "s"}, {"/App/new.js", "n"}});
    oldFile = engine->getLocalFilePath(*v1->getResourceForUrl(versioned("/App/old.js", "o")));
    sharedFile = engine->getLocalFilePath(*v2->getResourceForUrl(versioned("/App/shared.js", "s")));
    newFile = engine->getLocalFilePath(*v2->getResourceForUrl(versioned("/App/new.js", "n")));
    // Only marks the old frame. Files are removed later, so they still exist right after this
    // engine is destroyed.
    engine->markForDeletion();
    EXPECT_TRUE(v1->frameToDelete());
  }
  EXPECT_TRUE(std::filesystem::exists(oldFile));

  auto engine = makeEngine();
  // Deletion runs in the background at start-up, so this waits for it before checking files.
  engine->waitForPendingDeletions();
  EXPECT_FALSE(std::filesystem::exists(oldFile));
  // shared.js is still used by v2, so its file survives although v1 also listed it.
  EXPECT_TRUE(std::filesystem::exists(sharedFile));
  EXPECT_TRUE(std::filesystem::exists(newFile));
  EXPECT_TRUE(log_.contains(TWLogLevel::Debug, "Deleting cache file for URL: /App/old.js?"));
  auto cache = engine->currentApplicationCache();
  ASSERT_EQ(cache->getCacheFrames().size(), 1u);
  EXPECT_EQ(cache->getCacheFrames()[0]->versionToken(), "v2");
  // The clean-up was written: a third start finds nothing more to delete.
  Json stored = jsonFromPropertyList(readManifest()).value();
  // Counts the frames stored for the one application in the rewritten manifest.
  EXPECT_EQ(stored["cachedEntries"].begin()->at("cachedFrames").size(), 1u);
}

TEST_F(TWNativeCacheTest, ASwapWhoseManifestWriteFailsIsRolledBack) {
  auto engine = makeEngine(true);
  auto v1 = installVersion(*engine, "v1", {{"/App/a.js", "a1"}});
  // A folder where the manifest should be: the atomic rename onto it fails.
  std::filesystem::remove(manifestPath());
  std::filesystem::create_directories(manifestPath() / "blocked");

  std::string key = TWNativeCache::keyForHostname(kHost, kApp);
  auto cache = engine->currentApplicationCache();
  auto v2 = TWCacheResources::create(engine->context(), kHost, kApp, "v2", false, nullptr);
  std::vector<std::string> urls{versioned("/App/a.js", "a2")};
  // No pool is given, so the frame's entry is new rather than shared with v1.
  v2->populateCacheEntriesForResourcePool(nullptr, nullptr, &urls, nullptr, nullptr);
  storeEntry(*engine, v2, urls[0], "a2");
  v2->setStatus(TWFrameStatus::Complete);
  cache->addCacheFrame(v2);
  engine->setOngoingCacheResources(v2);
  engine->changeCacheStatus(TWCacheStatus::UpdateReady);

  // The manifest write fails, so the swap reports failure and restores the state from before it.
  EXPECT_FALSE(engine->swapCache());
  // v1 stays running, and no previous frame is left behind from the attempt.
  EXPECT_EQ(cache->getCurrentRunningFrame(), v1);
  EXPECT_FALSE(cache->getPreviousFrame());
  EXPECT_TRUE(log_.contains(TWLogLevel::Error,
                            "Failed to serialize cache while swapping cache: Unable to serialize cache"));
  // A failed write sets the created flag to "false".
  EXPECT_EQ(defaults().stringForKey("TWCacheManifestFileCreated"), "false");
  EXPECT_EQ(engine->currentStatus(), TWCacheStatus::Idle);
  // The manifest path is still blocked, so a direct write throws.
  EXPECT_THROW(engine->writeCacheManifest(), FileNotWriteException);
}

TEST_F(TWNativeCacheTest, ASwapNeedsUpdateReadyOnceAnApplicationIsCurrent) {
  auto engine = makeEngine(true);
  installVersion(*engine, "v1", {{"/App/a.js", "a1"}});
  auto v2 = TWCacheResources::create(engine->context(), kHost, kApp, "v2", false, nullptr);
  v2->setStatus(TWFrameStatus::Complete);
  engine->setOngoingCacheResources(v2);
  engine->changeCacheStatus(TWCacheStatus::Downloading);
  // A current application exists but the status is Downloading, so the swap is refused and v1
  // stays.
  EXPECT_FALSE(engine->swapCache());
  EXPECT_TRUE(
      log_.contains(TWLogLevel::Error, "Unable to swap cache: missing application or wrong cache status"));
  EXPECT_EQ(engine->currentApplicationCache()->getCurrentCacheVersion(), "v1");
}

TEST_F(TWNativeCacheTest, HealingSaveWritesOnlyWhenTheModelChanged) {
  auto engine = makeEngine(true);
  auto v1 = installVersion(*engine, "v1", {{"/App/a.js", "a1"}});
  auto before = std::filesystem::last_write_time(manifestPath());
  int serialized = log_.count(TWLogLevel::Warning, "Cache was successfully serialized");
  // The model is unchanged since the last write, so the healing save neither logs nor touches the
  // file.
  engine->serializeCacheHealed();
  EXPECT_EQ(log_.count(TWLogLevel::Warning, "Cache was successfully serialized"), serialized);
  EXPECT_EQ(std::filesystem::last_write_time(manifestPath()), before);

  {
    // The change is made under the model lock, as any writer of the model must.
    std::lock_guard lock(engine->context()->modelLock());
    v1->getResourceForUrl(versioned("/App/a.js", "a1"))->mimeType = "text/plain";
  }
  engine->serializeCacheHealed();
  // One change yields exactly one more write, and the new type reaches the file.
  EXPECT_EQ(log_.count(TWLogLevel::Warning, "Cache was successfully serialized"), serialized + 1);
  EXPECT_NE(readManifest().find("text/plain"), std::string::npos);
}

TEST_F(TWNativeCacheTest, SessionOptionsReplaceTheSessionOnlyWhenTheyChangeIt) {
  auto engine = makeEngine(true);
  // With no options given, the defaults are a width of 5, timeouts of 30 and 60 seconds, and an
  // ephemeral session.
  auto base = engine->createSessionConfigurationWithOptions(nullptr, nullptr);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->maxConnectionsPerHost, 5);
  EXPECT_EQ(base->timeoutIntervalForRequest, 30);
  EXPECT_EQ(base->timeoutIntervalForResource, 60);
  EXPECT_TRUE(base->ephemeral);

  auto first = engine->downloadSession();
  ASSERT_TRUE(first);
  // The session is built once and then reused.
  EXPECT_EQ(engine->downloadSession(), first);
  Json same = {{"windowSize", 5}, {"resourceConnectTimeout", 30}, {"resourceReadTimeout", 60}};
  engine->applyOptions(&same);
  // Options equal to the current ones keep the same session.
  EXPECT_EQ(engine->downloadSession(), first);
  // -1 remains while no retry budget has been given.
  EXPECT_EQ(engine->maxNumberOfRetries(), -1);

  Json wider = {{"windowSize", 8},
                {"resourceConnectTimeout", 30},
                {"resourceReadTimeout", 60},
                {"maxNumberOfRetries", 3}};
  engine->applyOptions(&wider);
  auto second = engine->downloadSession();
  // A new width needs a new session.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->configuration().maxConnectionsPerHost, 8);
  EXPECT_EQ(engine->maxNumberOfRetries(), 3);
  // A frame takes its queue width from the session of the moment.
  auto getter = engine->getDownloadSessionBlock();
  // The getter returns the session current at the time of the call, not the one it was created
  // with.
  EXPECT_EQ(getter(), second);
}

TEST_F(TWNativeCacheTest, PageOptionsAreHeldInTheirDocumentedRanges) {
  auto engine = makeEngine(true);
  struct Case {
    Json options;
    int window;
    double connect;
    double read;
  };
  // The width is held to 1 to 16, the connect timeout to 1 second to 7 days, and the read timeout
  // to at least 1. Fractions truncate (2.9 gives 2, 90.7 gives 90), and numeric text is read as a
  // number. Text too large for the width gives 16 and true gives 1, while infinity keeps the
  // default 5.
  const Case cases[] = {
      // Each parallel download is a thread: 2,000 asked for must not become 2,000 threads.
      {{{"windowSize", 2000}}, 16, 30, 60},
      {{{"windowSize", 1e300}, {"resourceConnectTimeout", 1e300}, {"resourceReadTimeout", -1e300}},
       16,
       7 * 24 * 3600,
       1},
      {{{"windowSize", -5}, {"resourceConnectTimeout", 0}}, 1, 1, 60},
      {{{"windowSize", 0}}, 1, 30, 60},
      {{{"windowSize", 2.9}, {"resourceReadTimeout", 90.7}}, 2, 30, 90},
      {{{"windowSize", "7"}, {"resourceConnectTimeout", "12"}}, 7, 12, 60},
      {{{"windowSize", "99999999999999999999999"}}, 16, 30, 60},
      {{{"windowSize", true}}, 1, 30, 60},
      {{{"windowSize", std::numeric_limits<double>::infinity()}}, 5, 30, 60},
  };
  for (const Case& c : cases) {
    auto configuration = engine->createSessionConfigurationWithOptions(&c.options, nullptr);
    ASSERT_TRUE(configuration) << c.options.dump();
    EXPECT_EQ(configuration->maxConnectionsPerHost, c.window) << c.options.dump();
    EXPECT_EQ(configuration->timeoutIntervalForRequest, c.connect) << c.options.dump();
    EXPECT_EQ(configuration->timeoutIntervalForResource, c.read) << c.options.dump();
  }

  // The retry budget: a huge one is held, a negative one keeps the computed budget.
  for (const auto& [given, budget] : std::vector<std::pair<Json, int64_t>>{
           {1e300, TWNativeCache::kMaxNumberOfRetries}, {-3, -1}, {-0.5, 0}, {"4", 4}, {12.8, 12}}) {
    Json options = {{"maxNumberOfRetries", given}};
    engine->applyOptions(&options);
    EXPECT_EQ(engine->maxNumberOfRetries(), budget) << given.dump();
  }
}

TEST(TWNativeCacheSharedTest, TheSharedEngineIsCreatedOnceWithTheFirstArguments) {
  TempFileLocations locations;
  try {
    // The shared engine does not exist until sharedInstanceWithFirstRun creates it.
    TWNativeCache::sharedInstance();
    FAIL() << "no error before creation";
  } catch (const TWInvalidNativeCacheState& e) {
    EXPECT_EQ(
        std::string(e.what()),
        "TWNativeCache hasn't been initialized yet. Make sure to call sharedInstanceWithFirstRun first:");
  }
  TWNativeCache& first = TWNativeCache::sharedInstanceWithFirstRun(true, 12, 34);
  // The second call's arguments are ignored, and the first call's values stay.
  TWNativeCache& second = TWNativeCache::sharedInstanceWithFirstRun(false, 56, 78);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(&TWNativeCache::sharedInstance(), &first);
  EXPECT_TRUE(first.firstRun());
  EXPECT_EQ(first.timeoutIntervalForRequest(), 12);
  EXPECT_EQ(first.timeoutIntervalForResource(), 34);
  // Creation makes the cache directory under the data root.
  EXPECT_TRUE(std::filesystem::is_directory(locations.root().path() / "data" / "TWNativeCache"));
}

}  // namespace
}  // namespace tw
