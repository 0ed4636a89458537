/*
 * Runs real frame downloads over HTTPS against one development server shared by the whole suite.
 * Each test publishes a version of the app, starts a TWCacheResources frame the way a caching
 * request does, and waits on Outcome for the finish callback. It then checks the server's request
 * log, the log lines, entry statuses and the files on disk. Faults injected at the server per path
 * drive the retry, abort, cancel and repair cases. SetUp clears every counter the server keeps,
 * because the server outlives each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "apps/devserver/DevServer.h"
#include "cache/TWCacheResources.h"
#include "cache/TWNativeCache.h"
#include "cache/TWRepairDownload.h"
#include "cache/TWResourceVerifier.h"
#include "platform/AtomicFile.h"
#include "platform/PropertyList.h"
#include "platform/Xxh3Hasher.h"
#include "platform/net/NetworkSettings.h"
#include "tests/cache/CacheEngineFixture.h"

namespace tw {
namespace {

// Real downloads over HTTPS from the development server on loopback into a temp cache folder.
class TWFrameDownloadTest : public test::CacheEngineFixture {
 protected:
  // Starting one server per suite avoids a TLS setup per test. Registering its CA file lets the
  // client accept the server's own certificate.
  static void SetUpTestSuite() {
    serverDir_ = new TempDir();
    DevServerOptions options;
    options.root = serverDir_->path() / "server";
    server_ = new DevServer(options);
    server_->start();
    NetworkSettings::setExtraCAFile(server_->caFile());
  }
  // The server is stopped before its folder is deleted. The extra CA is then cleared so later
  // suites use the default trust.
  static void TearDownTestSuite() {
    server_->stop();
    delete server_;
    delete serverDir_;
    NetworkSettings::setExtraCAFile(std::nullopt);
  }
  // The server is shared, so faults, the request log and the concurrency peaks left by earlier
  // tests are cleared. Otherwise counts such as "requested once" would include them.
  void SetUp() override {
    server_->faults().clear();
    server_->requests().clear();
    server_->resetConcurrencyCounters();
  }

  std::string host() const { return "localhost:" + std::to_string(server_->port()); }
  // This key names the application's entry in the engine, its folder under the cache directory and
  // its section of the stored manifest.
  std::string key() const { return TWNativeCache::keyForHostname(host(), "App"); }

  // Publishes a version of "App" with count scripts (their content includes salt), a start page
  // carrying the version token, and the server's manifest.
  std::shared_ptr<const DevWebAppVersion> publish(const std::string& name, int count,
                                                  const std::string& salt) {
    // Each script's length is 200 + 37·i characters, e.g. 237 for file1, so no two scripts share a
    // size. The salt makes the same file differ between versions.
    std::filesystem::path folder = dir_.path() / ("site-" + name);
    for (int i = 0; i < count; ++i) {
      dir_.write(folder.filename() / ("js/file" + std::to_string(i) + ".js"),
                 "var x" + std::to_string(i) + " = '" + salt + std::string(200 + 37 * i, 'x') + "';\n");
    }
    dir_.write(folder.filename() / "index.html",
               "<script>TWManifestLoader.indexVersionToken = \"{{versionToken}}\";</script>\n");
    return server_->publish("App", folder);
  }

  // These are the urls a frame downloads: every published file at its versioned path, plus the
  // version's manifest. Tests also count requests and stored files against this list.
  static std::vector<std::string> urlsOf(const DevWebAppVersion& version) {
    std::vector<std::string> urls;
    for (const auto& [path, file] : version.files) urls.push_back(version.versionedPath(path));
    urls.push_back(version.versionedPath("manifest.json"));
    return urls;
  }

  // The cache is fetched or created and registered under key(), so repeated downloads in one test
  // share one TWApplicationCache and its current version.
  TWApplicationCachePtr applicationCache(TWNativeCache& engine) {
    auto cache = engine.applicationEntries().objectForKey(key());
    if (!cache) {
      cache = std::make_shared<TWApplicationCache>(engine.context(), host(), "App",
                                                   engine.getDownloadSessionBlock(), key());
      engine.applicationEntries().setObject(cache, key());
    }
    return cache;
  }

  // What one frame download reported.
  struct Outcome {
    // The callbacks run on download threads, so every field below is read and written under this
    // mutex.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> errors;
    std::vector<bool> finishes;
    bool swapped = false;
    int checkpointStored = -1;  // stored entries in the manifest right after the checkpoint

    // It waits at most 60 seconds for the first finish. On a timeout it returns false, leaving the
    // caller to fail with the log dump.
    bool waitForFinish() {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, std::chrono::seconds(60), [&] { return !finishes.empty(); });
    }
  };

  // Downloads version the way a caching request does: checkpoint after the half, swap on success.
  TWCacheResourcesPtr download(TWNativeCache& engine, const DevWebAppVersion& version, Outcome& outcome,
                               int64_t retries = 10) {
    // This is the blocking form of startDownload. The returned frame can be inspected once its
    // finish callback has run.
    TWCacheResourcesPtr frame = startDownload(engine, version, outcome, retries);
    EXPECT_TRUE(outcome.waitForFinish()) << "the download never ended\n" << log_.dump();
    return frame;
  }

  TWCacheResourcesPtr startDownload(TWNativeCache& engine, const DevWebAppVersion& version, Outcome& outcome,
                                    int64_t retries) {
    auto cache = applicationCache(engine);
    engine.createCacheDirectoryForApplication(key());
    std::vector<std::string> urls = urlsOf(version);
    TWUrlMappings mappings{{"/App/", version.startPagePath()}};
    auto frame = TWCacheResources::create(
        engine.context(), host(), "App", version.versionToken, false, engine.getDownloadSessionBlock(),
        [&, cache](int64_t initial, int64_t processed, int64_t total) {
          // With nothing stored beforehand (initial 0) and 62 resources, half is 31. The
          // checkpoint is taken once, when exactly 31 resources have been processed.
          int64_t half = (total - initial) / 2;
          if (processed - initial == half) {
            engine.createCheckPointForApplicationCache(cache);
            // The manifest is read back from disk rather than from memory, so the count shows what
            // the checkpoint actually persisted. Entries whose status is 2 are the stored ones.
            Json stored =
                jsonFromPropertyList(readWholeFile(manifestPath()).value_or("")).value_or(Json::object());
            int count = 0;
            for (const auto& [k, entry] : stored["cachedEntries"][key()]["cachedEntries"].items()) {
              count += entry.value("status", 0) == 2 ? 1 : 0;
            }
            std::lock_guard lock(outcome.mutex);
            outcome.checkpointStored = count;
          }
        },
        [&](const std::string& message) {
          std::lock_guard lock(outcome.mutex);
          outcome.errors.push_back(message);
        },
        [&](bool success) {
          // On success the status must be UpdateReady before swapCache can switch to the new
          // frame. On failure the engine only forgets the ongoing frame, and the running version
          // stays.
          bool swapped = false;
          if (success) {
            engine.changeCacheStatus(TWCacheStatus::UpdateReady);
            swapped = engine.swapCache();
          } else {
            engine.setOngoingCacheResources(nullptr);
          }
          // The finish is recorded last and then notified, so a waiter that wakes sees swapped and
          // errors already set.
          std::lock_guard lock(outcome.mutex);
          outcome.swapped = swapped;
          outcome.finishes.push_back(success);
          outcome.changed.notify_all();
        });
    // The application's existing entries serve as the pool from which the frame's entries are
    // filled, together with the url list and the start-page mapping.
    TWCacheEntryMap pool = cache->getCacheEntries();
    frame->populateCacheEntriesForResourcePool(&pool, nullptr, &urls, &mappings, nullptr);
    frame->setMaxNumberOfRetries(retries);
    // With no current version the token is "n/a". That is what the first download's
    // x-version-tokens header is expected to carry.
    frame->setVersionTokenBeforeDownloading(cache->getCurrentCacheVersion().value_or("n/a"));
    // The frame is registered with the cache and the engine, and the status is set to Downloading,
    // before the transfer starts. The callbacks can fire as soon as startDownload runs, and they
    // rely on that state.
    cache->addCacheFrame(frame);
    engine.setOngoingCacheResources(frame);
    engine.changeCacheStatus(TWCacheStatus::Downloading);
    frame->startDownload();
    return frame;
  }

  // Every stored entry of frame has a file whose content matches its url, and the digest of that
  // content, taken as it was received, to check its answers against.
  void expectVerifiedFiles(TWNativeCache& engine, const TWCacheResourcesPtr& frame) {
    // Entries are shared with the download threads, so the model lock is held while they are read.
    std::lock_guard lock(engine.context()->modelLock());
    for (const auto& [url, entry] : frame->cacheEntries()) {
      // Mapped entries such as the start-page alias have no file of their own to verify.
      if (entry->resourceMapping) continue;
      EXPECT_EQ(entry->status, TWResourceStatus::Cached) << url;
      const auto path = engine.getLocalFilePath(*entry);
      EXPECT_TRUE(TWResourceVerifier::validateDownloadedResource(*entry, path).isOk()) << url;
      // localDigest must equal the XXH3 digest of the file now on disk, so a file altered after
      // download would no longer match.
      EXPECT_EQ(entry->localDigest, Xxh3Hasher::digestOf(readWholeFile(path).value_or(""))) << url;
    }
  }

  static TempDir* serverDir_;
  static DevServer* server_;
};

// Static members need one definition outside the class. They stay null until SetUpTestSuite runs.
TempDir* TWFrameDownloadTest::serverDir_ = nullptr;
DevServer* TWFrameDownloadTest::server_ = nullptr;

TEST_F(TWFrameDownloadTest, AVersionOfManyResourcesIsDownloadedVerifiedAndSwappedIn) {
  auto version = publish("v1", 60, "one");
  auto engine = makeEngine(true);
  Outcome outcome;
  auto frame = download(*engine, *version, outcome);

  EXPECT_EQ(outcome.finishes, std::vector<bool>{true});
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_TRUE(outcome.swapped);
  EXPECT_EQ(frame->status(), TWFrameStatus::Complete);
  EXPECT_EQ(engine->currentApplicationCache()->getCurrentRunningFrame(), frame);
  EXPECT_EQ(engine->currentStatus(), TWCacheStatus::Idle);
  expectVerifiedFiles(*engine, frame);
  // The script's cached url carries its content hash as the query. The expectations check the MIME
  // type and charset recorded from the response.
  auto script = frame->getResourceForUrl("/App/js/file0.js?" + version->files.at("js/file0.js").contentHash);
  EXPECT_EQ(script->mimeType, "text/javascript");
  EXPECT_EQ(script->encoding, "utf-8");

  // Each resource fetched once, with the version header, on at most five connections at a time.
  std::string header = "b-download: n/a ,b-creation: n/a ,t-version: " + version->versionToken;
  for (const auto& url : urlsOf(*version)) {
    // The server logs paths without their query, so the version query is cut off before the
    // lookup.
    auto requests = server_->requests().forPath(url.substr(0, url.find('?')));
    ASSERT_EQ(requests.size(), 1u) << url;
    EXPECT_EQ(requests[0].header("x-version-tokens"), header);
  }
  EXPECT_LE(server_->maxConcurrentRequests(), 5);
  EXPECT_LE(server_->maxOpenConnections(), 5);
  // At least two connections show the resources were fetched in parallel and not one after
  // another.
  EXPECT_GE(server_->maxOpenConnections(), 2);

  // Files are received in the application's folder and renamed into place: nothing else is left
  // there.
  const auto folder =
      engine->cacheDirectory() / TWNativeCache::keyForHostname(frame->hostname(), frame->application());
  size_t files = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    // Partial downloads are held under names containing "tidewell-download" until they are
    // renamed. Any such file left over would mean a transfer was never completed or cleaned up.
    EXPECT_EQ(file.path().filename().string().find("tidewell-download"), std::string::npos) << file.path();
    ++files;
  }
  // Exactly one file per downloaded url means nothing extra or duplicated was stored.
  EXPECT_EQ(files, urlsOf(*version).size());

  // The checkpoint after the half kept what was stored by then.
  EXPECT_GE(outcome.checkpointStored, 31);
  EXPECT_LT(outcome.checkpointStored, 62);

  // A fresh engine on the same folders reads the same model.
  Json model = engine->createCacheManifest();
  // The first engine is destroyed before the second opens the same folders, so the fresh engine
  // reads only what was persisted.
  engine.reset();
  auto fresh = makeEngine();
  EXPECT_EQ(fresh->createCacheManifest(), model);
  expectVerifiedFiles(*fresh, fresh->currentApplicationCache()->getCurrentRunningFrame());
}

TEST_F(TWFrameDownloadTest, WrongContentIsRetriedThenTheFrameAbortsAndTheRunningVersionStays) {
  auto engine = makeEngine(true);
  auto v1 = publish("v1", 4, "one");
  Outcome first;
  // Version v1 must be running before v2 fails, so the test can show the failure leaves it in
  // place.
  auto running = download(*engine, *v1, first);
  ASSERT_TRUE(first.swapped);

  auto v2 = publish("v2", 4, "two");
  std::string bad = v2->versionedPath("js/file2.js");
  server_->faults().set("/App/js/file2.js", DevFault::wrongBody("var evil = 1;"));
  // Requests for v1 are cleared so the count below covers only the attempts for v2.
  server_->requests().clear();
  Outcome second;
  auto frame = download(*engine, *v2, second, /*retries=*/2);

  EXPECT_EQ(second.finishes, std::vector<bool>{false});
  ASSERT_EQ(second.errors.size(), 1u);
  EXPECT_EQ(second.errors[0], "Aborting resources download. Failed to download resource " + bad +
                                  " with error: File is corrupt or invalid");
  // The faulted script is the only one counted. The other three v2 scripts still download
  // normally.
  EXPECT_EQ(server_->requests().forPath("/App/js/file2.js").size(), 4u);  // first try and three retries
  EXPECT_TRUE(log_.contains(TWLogLevel::Error, "Checksum failed for file " + bad));
  EXPECT_TRUE(log_.contains(TWLogLevel::Warning, "Aborting resources download."));
  EXPECT_EQ(frame->status(), TWFrameStatus::Failed);
  auto entry = frame->getResourceForUrl(bad);
  EXPECT_EQ(entry->status, TWResourceStatus::Failed);
  // A resource that fails its checksum leaves no file behind in the cache folder.
  EXPECT_FALSE(std::filesystem::exists(engine->getLocalFilePath(*entry)));
  EXPECT_EQ(engine->currentApplicationCache()->getCurrentRunningFrame(), running);
  expectVerifiedFiles(*engine, running);
}

TEST_F(TWFrameDownloadTest, ServerFaultsAreRetriedAndTheFrameCompletes) {
  auto version = publish("v1", 8, "faults");
  // One fault of each kind: a missing resource, a server error, an unexpected 304, a truncated
  // body, a dropped connection and a wrong body. The frame must treat every one as retryable.
  const std::pair<std::string, DevFault> faults[] = {
      {"/App/js/file0.js", DevFault::withStatus(404)}, {"/App/js/file1.js", DevFault::withStatus(500)},
      {"/App/js/file2.js", DevFault::withStatus(304)}, {"/App/js/file3.js", DevFault::truncated(10)},
      {"/App/js/file4.js", DevFault::dropped()},       {"/App/js/file5.js", DevFault::wrongBody("x")},
  };
  // only(1) makes each fault hit only the first request, so the retry finds the real file.
  for (auto [path, fault] : faults) server_->faults().set(path, fault.only(1));
  auto engine = makeEngine(true);
  Outcome outcome;
  auto frame = download(*engine, *version, outcome);

  EXPECT_EQ(outcome.finishes, std::vector<bool>{true});
  EXPECT_TRUE(outcome.swapped);
  for (const auto& [path, fault] : faults) EXPECT_EQ(server_->requests().forPath(path).size(), 2u) << path;
  expectVerifiedFiles(*engine, frame);
  EXPECT_TRUE(log_.contains(TWLogLevel::Debug, "Retrying resource /App/js/file0.js?"));
}

TEST_F(TWFrameDownloadTest, AnUnwritableFolderEndsTheDownloadWithClearLines) {
  auto version = publish("v1", 3, "disk");
  auto engine = makeEngine(true);
  // A plain file where the application's folder should be: nothing can be stored below it.
  dir_.write(std::filesystem::path("data/TWNativeCache") / key(), "not a folder");
  Outcome outcome;
  auto cache = applicationCache(*engine);
  std::vector<std::string> urls = urlsOf(*version);
  // A bare frame with no progress callback and no resource pool is enough here. It is never added
  // to the cache, so the running frame stays empty.
  auto frame = TWCacheResources::create(
      engine->context(), host(), "App", version->versionToken, false, engine->getDownloadSessionBlock(), {},
      [&](const std::string& message) {
        std::lock_guard lock(outcome.mutex);
        outcome.errors.push_back(message);
      },
      [&](bool success) {
        std::lock_guard lock(outcome.mutex);
        outcome.finishes.push_back(success);
        outcome.changed.notify_all();
      });
  frame->populateCacheEntriesForResourcePool(nullptr, nullptr, &urls, nullptr, nullptr);
  // With no retries allowed, the single storage failure must end the download by itself.
  frame->setMaxNumberOfRetries(0);
  frame->startDownload();
  ASSERT_TRUE(outcome.waitForFinish());

  EXPECT_EQ(outcome.finishes, std::vector<bool>{false});
  ASSERT_EQ(outcome.errors.size(), 1u);
  // A folder that cannot be written is not fixed by fetching again: the first failure ends it.
  EXPECT_NE(outcome.errors[0].find("Aborting resources download. Cannot store resource /App/"),
            std::string::npos)
      << outcome.errors[0];
  EXPECT_TRUE(log_.contains(TWLogLevel::Error, "Failed to store downloaded resource /App/"));
  EXPECT_FALSE(cache->getCurrentRunningFrame());
}

TEST_F(TWFrameDownloadTest, ACancelledDownloadEndsItsTransfersAndALaterStartCompletes) {
  // The cancel is tested while work is still outstanding; a finished download would leave nothing
  // to cancel.
  auto version = publish("cancel", 12, "c");
  // Every script waits at the server, so the cancel finds transfers in flight and jobs queued.
  for (const auto& [path, file] : version->files) {
    if (path.starts_with("js/"))
      server_->faults().set("/App/" + path, DevFault::delayed(std::chrono::minutes(5)));
  }
  auto engine = makeEngine();
  Outcome outcome;
  auto frame = startDownload(*engine, *version, outcome, 10);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The wait is for at least five requests, the per-frame connection cap seen in the first test.
  // Some transfers are then in flight and the rest are queued. The loop polls for at most 30
  // seconds.
  while (server_->requests().all().size() < 5 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
  ASSERT_GE(server_->requests().all().size(), 5u) << log_.dump();

  frame->cancelDownload();
  // Releasing the delayed responses lets the cancelled transfers finish at the socket. The check
  // below then shows their entries left the Downloading state, not that they hung.
  server_->releaseDelayed();
  // This counts the entries still marked Downloading, read under the model lock because download
  // threads update them.
  auto downloading = [&] {
    std::lock_guard lock(engine->context()->modelLock());
    int count = 0;
    for (const auto& [url, entry] : frame->cacheEntries())
      count += entry->status == TWResourceStatus::Downloading;
    return count;
  };
  until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (downloading() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(downloading(), 0) << log_.dump();
  {
    std::lock_guard lock(outcome.mutex);
    EXPECT_TRUE(outcome.finishes.empty());  // a cancelled download reports no end of its own
  }
  // Jobs that were still queued never reached the server.
  EXPECT_LT(server_->requests().all().size(), version->files.size());

  server_->faults().clear();
  // The same frame is restarted. Its single success below also confirms that the cancel added no
  // finish of its own.
  frame->startDownload();
  ASSERT_TRUE(outcome.waitForFinish()) << log_.dump();
  {
    std::lock_guard lock(outcome.mutex);
    EXPECT_EQ(outcome.finishes, std::vector<bool>{true});
  }
  expectVerifiedFiles(*engine, frame);
}

TEST_F(TWFrameDownloadTest, ARepairDownloadStoresOnlyVerifiedFiles) {
  auto version = publish("v1", 3, "single");
  auto engine = makeEngine(true);
  engine->createCacheDirectoryForApplication(key());
  server_->faults().set("/App/js/file1.js", DevFault::wrongBody("tampered"));
  server_->faults().set("/App/js/file2.js", DevFault::withStatus(404));
  struct Case {
    std::string path;
    bool success;
    TWResourceStatus status;
  } cases[] = {
      {"js/file0.js", true, TWResourceStatus::Cached},
      {"js/file1.js", false, TWResourceStatus::NotCached},
      {"js/file2.js", false, TWResourceStatus::Failed},
  };
  // This frame has no download session. It is used only to derive each entry's local file name.
  auto frame =
      TWCacheResources::create(engine->context(), host(), "App", version->versionToken, false, nullptr);
  auto session = URLSession::create(*engine->createSessionConfigurationWithOptions(nullptr, nullptr));
  for (const auto& c : cases) {
    std::string url = version->versionedPath(c.path);
    auto entry = std::make_shared<TWCacheEntry>(url, *frame->getFileNameForURL(url, false), false);
    URLRequest request;
    request.url = "https://" + host() + url;
    std::promise<bool> done;
    // TWRepairDownload reports through a callback. The promise lets the loop wait for each result
    // before checking the entry and the disk.
    TWRepairDownload(engine->context(), session).start(entry, request, [&](bool ok) { done.set_value(ok); });
    EXPECT_EQ(done.get_future().get(), c.success) << c.path;
    // A wrong body leaves the entry NotCached, while an HTTP 404 marks it Failed. In both cases no
    // file is stored.
    EXPECT_EQ(entry->status, c.status) << c.path;
    EXPECT_EQ(std::filesystem::exists(engine->getLocalFilePath(*entry)), c.success) << c.path;
  }
}

}  // namespace
}  // namespace tw
