#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "cache/TWApplicationCache.h"
#include "cache/TWCacheVersionController.h"
#include "cache/TWFileChecksum.h"
#include "platform/Crypto.h"
#include "platform/DiskSpace.h"
#include "platform/Ed25519.h"
#include "platform/StableHash.h"
#include "platform/UnfinishedFile.h"
#include "tests/cache/CacheServerFixture.h"
#include "tests/cache/CacheTestLog.h"

namespace tw {
namespace {

using test::CacheServerFixture;

const std::map<std::string, std::string> kVersion1 = {
    {"index.html", "<html><head></head><body>one</body></html>"},
    {"a.js", "console.log('a');"},
    {"b.css", "body { color: red; }"},
    {"img/logo.svg", "<svg/>"},
};

class TWCacheVersionControllerTest : public CacheServerFixture {
 protected:
  TWUpdateState updateState() const {
    std::lock_guard lock(nativeCache->context()->modelLock());
    return nativeCache->currentApplicationCache()->updateState();
  }

  // From now on the app takes only versions signed with key; the options that publish one so.
  DevPublishOptions takeSignedVersionsOnly(const Ed25519KeyPair& key) {
    TWUpdatePolicy policy;
    policy.publicKey = key.publicKey;
    engine->setUpdatePolicy(policy);
    return signedWith(key);
  }
  static DevPublishOptions signedWith(const Ed25519KeyPair& key) {
    DevPublishOptions options;
    options.signingKeyPem = key.privateKeyPem;
    return options;
  }
  // Version 1's files with another script.
  static std::map<std::string, std::string> withScript(const std::string& script) {
    auto changed = kVersion1;
    changed["a.js"] = script;
    return changed;
  }

  // The files of the cache folder (the manifest and the lock aside), by name.
  std::vector<std::string> cacheFiles() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(nativeCache->cacheDirectory())) {
      if (item.is_regular_file()) names.push_back(item.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// While it lives, no file of this process can grow beyond limit bytes: a write past it fails as it
// does on a disk that is full, and no signal ends the process for it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previousHandler_;
};

TEST_F(TWCacheVersionControllerTest, CachesAVersionReportsProgressInOrderAndServesIt) {
  auto v1 = publish(kVersion1);
  cacheVersion(*v1);

  // index.html, a.js, b.css, logo.svg, manifest.json, moduleinfo: progress 1..6 of 6, then finish.
  const auto events = log.events();
  ASSERT_EQ(events.size(), 7u);
  int64_t expected = 1;
  for (const auto& update : log.updates()) {
    if (update.value("Task", "") != "FireEvent" || update["Content"]["Event"] != "onprogress") continue;
    EXPECT_EQ(update["Content"]["Progress"]["Loaded"], expected++);
    EXPECT_EQ(update["Content"]["Progress"]["Total"], 6);
  }
  EXPECT_EQ(events.back(), "onfinish");
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(log.statuses(), (std::vector<int64_t>{3, 4, 1}));
  EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);

  auto answer = serve(v1->versionedPath("a.js"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->response.statusCode, 200);
  EXPECT_EQ(answer->response.headers.at("Content-Type"), "text/javascript");
  EXPECT_EQ(answer->response.headers.size(), 1u);
  EXPECT_EQ(answer->data, "console.log('a');");
  // The alias "/A/" holds the start page; its trailing slash is part of the interception key.
  EXPECT_TRUE(engine->interceptRequest(url("/A/")));
  auto start = serve("/A/");
  ASSERT_TRUE(start);
  EXPECT_NE(start->data->find("one"), std::string::npos);
  EXPECT_FALSE(engine->interceptRequest(url("/A/unknown.js")));
  EXPECT_FALSE(serve("/A/unknown.js"));

  // Every download carried the version tokens header.
  auto requests = server->requests().forPath("/A/a.js");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-version-tokens"),
            "b-download: n/a ,b-creation: n/a ,t-version: " + v1->versionToken);

  // Served from the files after a restart, without a request to the server.
  online = false;
  restartEngine();
  engine->setCurrentApplication(hostname, kApp);
  EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);
  const size_t requestsBefore = server->requests().count();
  auto offline = serve(v1->versionedPath("b.css"));
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->data, "body { color: red; }");
  EXPECT_EQ(server->requests().count(), requestsBefore);
}

// The manifest read before a download and the download's own requests tell the server the same
// tokens in the same form, a missing one as "n/a".
TEST_F(TWCacheVersionControllerTest, TheCheckAndTheDownloadSendTheSameVersionTokens) {
  auto v1 = publish(kVersion1);
  auto manifest = TWManifestParser::sharedInstance().getManifestInfo(&v1->manifest);
  ASSERT_TRUE(manifest);
  // No running version and an empty token to fetch: all three tokens are missing.
  engine->startCaching(hostname, kApp, "", manifest->urlVersions(), manifest->urlMappings(),
                       manifest->urlMappingsNoCache(), std::nullopt);
  ASSERT_TRUE(log.waitForFinishes(1));
  settleEngine();

  const std::string expected = "b-download: n/a ,b-creation: n/a ,t-version: n/a";
  const auto checks = server->requests().forPath("/A/manifest.json");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks[0].header("x-version-tokens"), expected);
  const auto downloads = server->requests().forPath("/A/a.js");
  ASSERT_FALSE(downloads.empty());
  EXPECT_EQ(downloads[0].header("x-version-tokens"), expected);
}

TEST_F(TWCacheVersionControllerTest, ANewVersionReusesUnchangedFilesAndOldFilesGoAfterASwitch) {
  auto v1 = publish(kVersion1);
  cacheVersion(*v1);
  auto files2 = kVersion1;
  files2["a.js"] = "console.log('a2');";
  files2["index.html"] = "<html><head></head><body>two</body></html>";
  auto v2 = publish(files2);
  server->requests().clear();
  log.clear();
  cacheVersion(*v2);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(engine->getRunningVersionToken(), v2->versionToken);
  // Only what changed was fetched (the token-carrying files change with every version).
  EXPECT_EQ(requestsFor("a.js"), 1u);
  EXPECT_EQ(requestsFor("index.html"), 1u);
  EXPECT_EQ(requestsFor("b.css"), 0u);
  EXPECT_EQ(requestsFor("img/logo.svg"), 0u);

  const auto oldFile = nativeCache->cacheDirectory() / TWNativeCache::keyForHostname(hostname, kApp) /
                       std::to_string(stableHash64(v1->versionedPath("a.js")));
  ASSERT_TRUE(std::filesystem::exists(oldFile));
  engine->switchToVersion(hostname, kApp, v2->versionToken);
  for (const auto& update : log.updates()) EXPECT_NE(update.value("Task", ""), "Exception");
  restartEngine();
  nativeCache->waitForPendingDeletions();
  EXPECT_FALSE(std::filesystem::exists(oldFile));
  engine->setCurrentApplication(hostname, kApp);
  auto kept = serve(v2->versionedPath("b.css"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->data, "body { color: red; }");
}

TEST_F(TWCacheVersionControllerTest, RepeatedAndSwitchRequests) {
  auto v1 = publish(kVersion1);
  cacheVersion(*v1);
  log.clear();
  server->requests().clear();
  // The running version again: finish and status 1, no download.
  cacheVersion(*v1);
  EXPECT_EQ(log.events(), std::vector<std::string>{"onfinish"});
  EXPECT_EQ(log.statuses(), std::vector<int64_t>{1});
  EXPECT_EQ(server->requests().count(), 0u);

  log.clear();
  engine->switchToVersion(hostname, kApp, "not-running");
  ASSERT_EQ(log.updates().size(), 1u);
  EXPECT_EQ(
      log.updates()[0],
      Json::parse(
          R"({"Task":"Exception","Content":{"Error":"Failed to switch to cache version not-running"}})"));
  log.clear();
  engine->switchToVersion("other.host", kApp, v1->versionToken);  // not the current application: only logged
  EXPECT_TRUE(log.updates().empty());
}

TEST_F(TWCacheVersionControllerTest, InvalidListsAreRejectedAndTheRunningVersionStays) {
  auto v1 = publish(kVersion1);
  cacheVersion(*v1);
  const std::string rejected =
      "Caching operation was rejected: resource list and url mappings dictionary are not valid";
  struct Case {
    const char* name;
    std::vector<std::string> resources;
    std::map<std::string, std::string> mappings;
    std::string message;
  };
  const Case cases[] = {
      {"empty list", {}, {{"/A/", "/A/index.html?x"}}, rejected},
      {"empty mappings", {"/A/a.js?x"}, {}, rejected},
      {"climbs out",
       {"/A/../../etc/passwd?x"},
       {{"/A/", "/A/a.js?x"}},
       "Caching operation was rejected: resource url /A/../../etc/passwd?x is not valid"},
      {"encoded dots",
       {"/A/%2e%2e/x.js?x"},
       {{"/A/", "/A/a.js?x"}},
       "Caching operation was rejected: resource url /A/%2e%2e/x.js?x is not valid"},
      {"another host",
       {"//evil.test/x.js"},
       {{"/A/", "/A/a.js?x"}},
       "Caching operation was rejected: resource url //evil.test/x.js is not valid"},
      {"absolute URL",
       {"https://evil.test/x.js"},
       {{"/A/", "/A/a.js?x"}},
       "Caching operation was rejected: resource url https://evil.test/x.js is not valid"},
      {"bad alias target",
       {"/A/a.js?x"},
       {{"/A/", "@evil.test/a.js"}},
       "Caching operation was rejected: resource url @evil.test/a.js is not valid"},
  };
  // A huge list whose last entry climbs out: refused whole, before anything is fetched.
  std::vector<std::string> huge;
  for (int i = 0; i < 50000; ++i) huge.push_back("/A/f" + std::to_string(i) + ".js?h" + std::to_string(i));
  huge.push_back("/A/../../x.js?h");
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({"huge list",
                 huge,
                 {{"/A/", "/A/f0.js?h0"}},
                 "Caching operation was rejected: resource url /A/../../x.js?h is not valid"});
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    log.clear();
    server->requests().clear();
    engine->startCaching(hostname, kApp, "v-bad", c.resources, c.mappings, std::nullopt, std::nullopt);
    EXPECT_EQ(log.events(), (std::vector<std::string>{"onerror", "onfinish"}));
    EXPECT_EQ(log.errors(), std::vector<std::string>{c.message});
    EXPECT_TRUE(log.statuses().empty());
    EXPECT_EQ(server->requests().count(), 0u);
    EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);
  }
}

TEST_F(TWCacheVersionControllerTest, MissingFilesAbortAfterRetriesAndTheRunningVersionStays) {
  auto v1 = publish(kVersion1);
  cacheVersion(*v1);
  log.clear();
  // A version whose files the server does not have, with a budget of 2 retries.
  engine->startCaching(hostname, kApp, "v-missing", {"/A/missing.js?nothere", "/A/a.js?alsomissing"},
                       {{"/A/", "/A/missing.js?nothere"}}, std::nullopt, Json{{"maxNumberOfRetries", 2}});
  ASSERT_TRUE(log.waitForFinishes(1));
  settleEngine();
  const auto errors = log.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Aborting resources download. ")) << errors[0];
  EXPECT_EQ(log.events().back(), "onfinish");
  EXPECT_EQ(log.statuses().back(), 1);
  // Three failures are retried with a budget of 2, the fourth aborts (a retry under way then is
  // cancelled, so it may or may not have reached the server).
  const size_t tries = requestsFor("missing.js") + requestsFor("a.js") - 1;
  EXPECT_GE(tries, 4u);
  EXPECT_LE(tries, 5u);
  EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);
  auto still = serve(v1->versionedPath("a.js"));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->data, "console.log('a');");
}

size_t threadsOfThisProcess() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

TEST_F(TWCacheVersionControllerTest, APageAskingForThousandsOfParallelDownloadsGetsAtMostSixteen) {
  // The threads one caching run adds at the widest allowed window: its frame's download threads,
  // the new session's, and the server's for the connections.
  auto v1 = publish(kVersion1);
  size_t before = threadsOfThisProcess();
  cacheVersion(*v1, Json{{"windowSize", TWNativeCache::kMaxWindowSize}});
  const size_t widest = threadsOfThisProcess() - before;
  ASSERT_EQ(engine->getRunningVersionToken(), v1->versionToken);

  auto files2 = kVersion1;
  files2["a.js"] = "console.log('a2');";
  auto v2 = publish(files2);
  before = threadsOfThisProcess();
  cacheVersion(*v2, Json{{"windowSize", 2000}});
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(engine->getRunningVersionToken(), v2->versionToken);
  std::printf("threads added: %zu at the widest window, %zu when 2000 were asked for\n", widest,
              threadsOfThisProcess() - before);
  EXPECT_LE(threadsOfThisProcess() - before, widest);
}

TEST_F(TWCacheVersionControllerTest, FaultsAbortThenALaterRequestRecoversWithoutRefetching) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 12; ++i) files["f" + std::to_string(i) + ".js"] = "file " + std::to_string(i);
  files["index.html"] = "<html><head></head><body>faulty</body></html>";
  auto v1 = publish(files);
  server->faults().set("/A/f7.js", DevFault::withStatus(500));
  server->faults().set("/A/f8.js", DevFault::dropped());
  server->faults().set("/A/f9.js", DevFault::wrongBody("not what the hash says"));
  cacheVersion(*v1, Json{{"maxNumberOfRetries", 3}, {"windowSize", 1}});
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_TRUE(log.errors()[0].starts_with("Aborting resources download."));
  EXPECT_EQ(engine->getRunningVersionToken(), "n/a");

  server->faults().clear();
  server->requests().clear();
  log.clear();
  cacheVersion(*v1);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);
  // With one download at a time every sound file was stored before the fourth failure aborted the
  // frame: the recovery fetches only the three that failed.
  for (const auto& [path, content] : files) {
    const bool failed = path == "f7.js" || path == "f8.js" || path == "f9.js";
    EXPECT_EQ(requestsFor(path), failed ? 1u : 0u) << path;
  }
  for (const char* name : {"f7.js", "f9.js", "f0.js"}) {
    auto answer = serve(v1->versionedPath(name));
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(answer->data, files.at(name));
  }
}

TEST_F(TWCacheVersionControllerTest, ADownloadCutShortKeepsWhatItStoredAndTheNextStartFetchesOnlyTheRest) {
  // Ten files come at once, twenty are held back by the server: the engine goes away (as in a
  // kill: no manifest write after the one that recorded the version, the next being due halfway)
  // with a third of the version stored.
  std::map<std::string, std::string> files;
  for (int i = 0; i < 10; ++i) {
    files["a" + std::to_string(i) + ".js"] =
        "var a" + std::to_string(i) + " = " + std::string(900, 'a') + ";";
  }
  for (int i = 0; i < 20; ++i) {
    files["b" + std::to_string(i) + ".js"] =
        "var b" + std::to_string(i) + " = " + std::string(900, 'b') + ";";
    server->faults().set("/A/b" + std::to_string(i) + ".js", DevFault::delayed(std::chrono::seconds(60)));
  }
  files["index.html"] = "<html><head></head><body>resumed</body></html>";
  auto v1 = publish(files);
  auto manifest = TWManifestParser::sharedInstance().getManifestInfo(&v1->manifest);
  ASSERT_TRUE(manifest);
  engine->startCaching(hostname, kApp, v1->versionToken, manifest->urlVersions(), manifest->urlMappings(),
                       manifest->urlMappingsNoCache(), Json{{"windowSize", 5}});
  // The manifest (from the check) and the ten quick files.
  auto loaded = [&] {
    int64_t most = 0;
    for (const auto& update : log.updates()) {
      if (update.value("Task", "") == "FireEvent" && update["Content"]["Event"] == "onprogress")
        most = std::max<int64_t>(most, update["Content"]["Progress"]["Loaded"]);
    }
    return most;
  };
  for (int i = 0; i < 3000 && loaded() < 11; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(loaded(), 11);
  // What a kill leaves half written beside them.
  const auto folder = nativeCache->cacheDirectory() / TWNativeCache::keyForHostname(hostname, kApp);
  const std::string partialDownload = std::string(kDownloadTemporaryFilePrefix) + "Xy12Zq";
  const std::string partialWrite = "123456.tmp-4242-7";
  std::ofstream(folder / partialDownload) << "half a file";
  std::ofstream(folder / partialWrite) << "half a file";
  std::ofstream(nativeCache->cacheDirectory() / "TWCacheManifest.plist.tmp-4242-8") << "half a manifest";

  test::CacheTestLog cacheLog;
  restartEngine();
  server->releaseDelayed();
  server->faults().clear();
  server->requests().clear();
  for (const auto& name : {partialDownload, partialWrite})
    EXPECT_FALSE(std::filesystem::exists(folder / name));
  EXPECT_FALSE(std::filesystem::exists(nativeCache->cacheDirectory() / "TWCacheManifest.plist.tmp-4242-8"));
  EXPECT_TRUE(cacheLog.contains(TWLogLevel::Warning, "Removed 3 unfinished files"));

  cacheVersion(*v1);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);
  for (const auto& [path, content] : files) EXPECT_EQ(requestsFor(path), path[0] == 'a' ? 0u : 1u) << path;
  EXPECT_TRUE(
      cacheLog.contains(TWLogLevel::Warning, "Resuming caching operation for version: " + v1->versionToken +
                                                 ": 11 of 33 files already held (10 of them stored before "
                                                 "the manifest was last written), 22 to fetch"))
      << cacheLog.dump();
  for (const char* name : {"a3.js", "b3.js"}) {
    auto answer = serve(v1->versionedPath(name));
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(answer->data, files.at(name));
  }
}

TEST_F(TWCacheVersionControllerTest, AStoredFileThatFailsItsCheckIsFetchedAgainWhenTheDownloadResumes) {
  // One download at a time: the first files come, then the server holds the rest back, before the
  // halfway point at which the manifest would be written again.
  std::map<std::string, std::string> files = kVersion1;
  for (int i = 0; i < 6; ++i) {
    files["late" + std::to_string(i) + ".js"] = "console.log('late " + std::to_string(i) + "');";
    server->faults().set("/A/late" + std::to_string(i) + ".js", DevFault::delayed(std::chrono::seconds(60)));
  }
  auto v1 = publish(files);
  auto manifest = TWManifestParser::sharedInstance().getManifestInfo(&v1->manifest);
  ASSERT_TRUE(manifest);
  engine->startCaching(hostname, kApp, v1->versionToken, manifest->urlVersions(), manifest->urlMappings(),
                       manifest->urlMappingsNoCache(), Json{{"windowSize", 1}});
  const auto folder = nativeCache->cacheDirectory() / TWNativeCache::keyForHostname(hostname, kApp);
  const auto stored = folder / std::to_string(stableHash64(v1->versionedPath("a.js")));
  for (int i = 0; i < 3000 && !std::filesystem::exists(stored); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(stored));
  restartEngine();
  server->releaseDelayed();
  server->faults().clear();
  server->requests().clear();
  // Changed on disk while the app was not running.
  std::ofstream(stored, std::ios::trunc) << "console.log('not a');";

  cacheVersion(*v1);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(requestsFor("a.js"), 1u);
  auto answer = serve(v1->versionedPath("a.js"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->data, files.at("a.js"));
}

TEST_F(TWCacheVersionControllerTest, AVersionThatDoesNotFitOnTheDiskIsRefusedBeforeAnyFileIsFetched) {
  auto v1 = publish(kVersion1);
  cacheVersion(*v1);
  auto files2 = kVersion1;
  files2["a.js"] = "console.log('a2');";
  auto v2 = publish(files2);
  const auto parsed = TWManifestParser::sharedInstance().getManifestInfo(&v2->manifest);
  const uint64_t free = availableDiskSpace(nativeCache->cacheDirectory()).value_or(0);
  ASSERT_GT(free, 0u);
  // A manifest whose new script weighs more than the disk holds.
  Json heavy = v2->manifest;
  heavy["manifest"]["urlSizes"]["/A/a.js"] = free + 1;

  struct Case {
    const char* name;
    std::optional<std::string> manifest;  // what the server answers for the manifest, else its own
    uint64_t margin;
  };
  const Case cases[] = {
      {"the files do not fit", heavy.dump(), 0},
      {"the margin does not fit", std::nullopt, free + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->faults().clear();
    if (c.manifest) server->faults().set("/A/manifest.json", DevFault::withStatus(200, *c.manifest));
    TWUpdatePolicy policy;
    policy.freeSpaceMarginBytes = c.margin;
    engine->setUpdatePolicy(policy);
    log.clear();
    server->requests().clear();
    const auto filesBefore = cacheFiles();
    engine->startCaching(hostname, kApp, v2->versionToken, parsed->urlVersions(), parsed->urlMappings(),
                         parsed->urlMappingsNoCache(), std::nullopt);
    ASSERT_TRUE(log.waitForFinishes(1));
    settleEngine();
    EXPECT_EQ(log.events(), (std::vector<std::string>{"onerror", "onfinish"}));
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_TRUE(log.errors()[0].starts_with(
        "Caching operation was refused: not enough free space for version " + v2->versionToken + ": needs "))
        << log.errors()[0];
    EXPECT_NE(log.errors()[0].find(" MB free ("), std::string::npos) << log.errors()[0];
    EXPECT_TRUE(log.statuses().empty());
    // Only the manifest was read; nothing of the version was stored.
    EXPECT_EQ(server->requests().count(), 1u);
    EXPECT_EQ(requestsFor("manifest.json"), 1u);
    EXPECT_EQ(cacheFiles(), filesBefore);
    EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);
    EXPECT_EQ(updateState().lastUpdate->result, "refused");
    EXPECT_EQ(updateState().lastUpdate->reason,
              log.errors()[0].substr(std::string("Caching operation was refused: ").size()));
  }

  // With the check turned off the same version is taken.
  TWUpdatePolicy unchecked;
  unchecked.checkFreeSpace = false;
  engine->setUpdatePolicy(unchecked);
  log.clear();
  cacheVersion(*v2);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(engine->getRunningVersionToken(), v2->versionToken);
}

TEST_F(TWCacheVersionControllerTest, AFailedWriteAbortsTheDownloadAtOnceAndLeavesNoPartialFile) {
  auto v1 = publish(kVersion1);
  cacheVersion(*v1);
  auto files2 = kVersion1;
  std::string big;
  for (int i = 0; big.size() < 256 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  files2["big.txt"] = big;
  auto v2 = publish(files2);
  // The downloads write their temporary files here, where the test can look for what is left.
  TempDir downloads;
  const char* savedTemp = std::getenv("TMPDIR");
  const std::string keptTemp = savedTemp ? savedTemp : "";
  setenv("TMPDIR", downloads.path().c_str(), 1);
  log.clear();
  server->requests().clear();
  {
    FileSizeLimit nearlyFull(64 * 1024);
    cacheVersion(*v2, Json{{"windowSize", 1}});
  }
  if (savedTemp) {
    setenv("TMPDIR", keptTemp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }

  const std::string expected =
      "Aborting resources download. Cannot store resource " + v2->versionedPath("big.txt") + ": ";
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_TRUE(log.errors()[0].starts_with(expected)) << log.errors()[0];
  EXPECT_NE(log.errors()[0].find("File too large"), std::string::npos) << log.errors()[0];
  EXPECT_EQ(requestsFor("big.txt"), 1u);  // a full disk is not retried
  EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);
  auto still = serve(v1->versionedPath("a.js"));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->data, "console.log('a');");
  // No part of the big file is left, neither where it was written nor where it was going. (The
  // transfer's own file goes once its completion has returned, just after the abort was heard.)
  for (int i = 0; i < 500 && !std::filesystem::is_empty(downloads.path()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (const auto& left : std::filesystem::directory_iterator(downloads.path())) {
    ADD_FAILURE() << "left behind: " << left.path() << " (" << left.file_size() << " bytes)";
  }
  for (const auto& name : cacheFiles()) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  EXPECT_FALSE(
      std::filesystem::exists(nativeCache->cacheDirectory() / TWNativeCache::keyForHostname(hostname, kApp) /
                              std::to_string(stableHash64(v2->versionedPath("big.txt")))));
  EXPECT_EQ(updateState().lastUpdate->result, "failed");
  EXPECT_TRUE(updateState().lastUpdate->reason.starts_with(expected));

  // With room again, the next request takes the version.
  log.clear();
  cacheVersion(*v2);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(engine->getRunningVersionToken(), v2->versionToken);
  auto stored = serve(v2->versionedPath("big.txt"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, big);
}

TEST_F(TWCacheVersionControllerTest, AnAppThatRequiresSignedVersionsTakesOnlyThoseSignedWithItsKey) {
  const Ed25519KeyPair key = generateEd25519KeyPair();
  const Ed25519KeyPair otherKey = generateEd25519KeyPair();
  auto v1 = publish(kVersion1);  // taken before the app required signed versions
  cacheVersion(*v1);
  const DevPublishOptions signedWithKey = takeSignedVersionsOnly(key);
  const DevPublishOptions signedWithOtherKey = signedWith(otherKey);
  const auto files = withScript;
  const std::string evil = "console.log('not what was signed');";

  struct Case {
    const char* name;
    std::shared_ptr<const DevWebAppVersion> version;
    std::function<void(const DevWebAppVersion&)> tamper;  // what the server does after publishing
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"the manifest changed after signing", publish(files("console.log('two');"), signedWithKey),
       [&](const DevWebAppVersion& v) {
         Json changed = v.manifest;
         changed["manifest"]["urlMappings"]["/A/extra"] = "/A/a.js";
         server->faults().set("/A/manifest.json", DevFault::withStatus(200, changed.dump()));
       },
       "the signature of version {v} does not verify with the app's public key"},
      {"signed by another key", publish(files("console.log('three');"), signedWithOtherKey), nullptr,
       "the signature of version {v} does not verify with the app's public key"},
      {"a file changed on the server after signing", publish(files("console.log('four');"), signedWithKey),
       [&](const DevWebAppVersion& v) {
         server->faults().set("/A/a.js", DevFault::wrongBody(evil));
         Json changed = v.manifest;
         changed["manifest"]["urlVersions"]["/A/a.js"] = "?" + TWFileChecksum::contentHashOfData(evil);
         server->faults().set("/A/manifest.json", DevFault::withStatus(200, changed.dump()));
       },
       "the signature of version {v} does not verify with the app's public key"},
      {"not signed", publish(files("console.log('five');")), nullptr, "version {v} is not signed ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->faults().clear();
    if (c.tamper) c.tamper(*c.version);
    log.clear();
    server->requests().clear();
    const auto filesBefore = cacheFiles();
    auto lists = TWManifestParser::sharedInstance().getManifestInfo(&c.version->manifest);
    engine->startCaching(hostname, kApp, c.version->versionToken, lists->urlVersions(), lists->urlMappings(),
                         lists->urlMappingsNoCache(), std::nullopt);
    ASSERT_TRUE(log.waitForFinishes(1));
    settleEngine();
    std::string reason = c.reason;
    reason.replace(reason.find("{v}"), 3, c.version->versionToken);
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_TRUE(log.errors()[0].starts_with("Caching operation was refused: " + reason)) << log.errors()[0];
    // Refused before any file was fetched: only the manifest and its signature were read.
    for (const auto& request : server->requests().all()) {
      EXPECT_TRUE(request.path == "/A/manifest.json" || request.path == "/A/manifest.json.sig")
          << request.path;
    }
    EXPECT_EQ(cacheFiles(), filesBefore);
    EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);
  }

  // Signed with the right key, but a file is not the one signed for (its MD5 matches what the
  // server sends, its SHA-256 does not): refused before it is moved into place.
  auto v6 = publish(files("console.log('six');"), signedWithKey);
  Json forged = v6->manifest;
  forged["manifest"]["urlVersions"]["/A/a.js"] = "?" + TWFileChecksum::contentHashOfData(evil);
  const std::string forgedText = forged.dump();
  server->faults().clear();
  server->faults().set("/A/manifest.json", DevFault::withStatus(200, forgedText));
  server->faults().set("/A/manifest.json.sig",
                       DevFault::withStatus(200, *signEd25519(key.privateKeyPem, forgedText)));
  server->faults().set("/A/a.js", DevFault::wrongBody(evil));
  log.clear();
  const auto forgedLists = TWManifestParser::sharedInstance().getManifestInfo(&forged);
  engine->startCaching(hostname, kApp, v6->versionToken, forgedLists->urlVersions(),
                       forgedLists->urlMappings(), forgedLists->urlMappingsNoCache(), std::nullopt);
  ASSERT_TRUE(log.waitForFinishes(1));
  settleEngine();
  ASSERT_EQ(log.errors().size(), 1u);
  const std::string evilURL = "/A/a.js?" + TWFileChecksum::contentHashOfData(evil);
  EXPECT_EQ(log.errors()[0], "Aborting resources download. Refused resource " + evilURL +
                                 ": its SHA-256 does not match the signed manifest");
  EXPECT_FALSE(
      std::filesystem::exists(nativeCache->cacheDirectory() / TWNativeCache::keyForHostname(hostname, kApp) /
                              std::to_string(stableHash64(evilURL))));
  EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);

  // The version as it was signed is taken.
  server->faults().clear();
  auto v7 = publish(files("console.log('seven');"), signedWithKey);
  log.clear();
  cacheVersion(*v7);
  EXPECT_TRUE(log.errors().empty()) << testing::PrintToString(log.errors());
  EXPECT_EQ(engine->getRunningVersionToken(), v7->versionToken);
  auto served = serve(v7->versionedPath("a.js"));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->data, "console.log('seven');");
}

TEST_F(TWCacheVersionControllerTest, ASignedVersionIsCachedAsSignedWhateverThePagePassesAndNeverGoesBack) {
  const DevPublishOptions signedWithKey = takeSignedVersionsOnly(generateEd25519KeyPair());
  const auto files = withScript;
  auto sequenceOf = [](const DevWebAppVersion& version) {
    return version.manifest["manifest"]["sequence"].get<uint64_t>();
  };

  // The page passes a part of the lists, then none at all: each version is cached whole, as signed.
  auto v1 = publish(files("console.log('one');"), signedWithKey);
  auto v2 = publish(files("console.log('two');"), signedWithKey);
  struct Asked {
    std::shared_ptr<const DevWebAppVersion> version;
    TWCacheEngineProtocol::URLList resources;
    TWCacheEngineProtocol::URLMappings mappings;
  };
  for (const Asked& asked :
       {Asked{v1, {v1->startPagePath()}, {{"/A/index.html", v1->startPagePath()}}}, Asked{v2, {}, {}}}) {
    log.clear();
    engine->startCaching(hostname, kApp, asked.version->versionToken, asked.resources, asked.mappings,
                         std::nullopt, std::nullopt);
    ASSERT_TRUE(log.waitForFinishes(1));
    settleEngine();
    EXPECT_TRUE(log.errors().empty()) << testing::PrintToString(log.errors());
    EXPECT_EQ(engine->getRunningVersionToken(), asked.version->versionToken);
    for (const auto& [path, content] : asked.version->files) {
      auto served = serve(asked.version->versionedPath(path));
      ASSERT_TRUE(served) << path;
      EXPECT_EQ(served->data, content.content) << path;
      EXPECT_TRUE(engine->interceptRequest(url("/A/" + path))) << path;
    }
  }
  EXPECT_EQ(updateState().newestSigned, (TWSignedRelease{v2->versionToken, sequenceOf(*v2)}));

  // A server offering the older version again is refused before anything of it is fetched.
  log.clear();
  server->requests().clear();
  cacheVersion(*v1);
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_EQ(log.errors()[0], "Caching operation was refused: version " + v1->versionToken + " (sequence " +
                                 std::to_string(sequenceOf(*v1)) + ") is older than version " +
                                 v2->versionToken + " (sequence " + std::to_string(sequenceOf(*v2)) +
                                 "), which this app has taken: the app does not go back");
  for (const auto& request : server->requests().all()) {
    EXPECT_TRUE(request.path == "/A/manifest.json" || request.path == "/A/manifest.json.sig") << request.path;
  }
  EXPECT_EQ(engine->getRunningVersionToken(), v2->versionToken);
  EXPECT_EQ(updateState().lastUpdate->result, "refused");

  // A file held from an earlier version is taken only as the file signed for: one damaged on disk
  // is fetched again before the next version is swapped in.
  const auto heldCss = nativeCache->cacheDirectory() / TWNativeCache::keyForHostname(hostname, kApp) /
                       std::to_string(stableHash64(v2->versionedPath("b.css")));
  ASSERT_TRUE(std::filesystem::exists(heldCss));
  std::ofstream(heldCss, std::ios::binary | std::ios::trunc) << "body { color: green; }";
  auto v3 = publish(files("console.log('three');"), signedWithKey);
  log.clear();
  server->requests().clear();
  cacheVersion(*v3);
  EXPECT_TRUE(log.errors().empty()) << testing::PrintToString(log.errors());
  EXPECT_EQ(engine->getRunningVersionToken(), v3->versionToken);
  EXPECT_EQ(requestsFor("b.css"), 1u);
  EXPECT_EQ(requestsFor("img/logo.svg"), 0u);
  auto css = serve(v3->versionedPath("b.css"));
  ASSERT_TRUE(css);
  EXPECT_EQ(css->data, "body { color: red; }");
}

TEST_F(TWCacheVersionControllerTest, RetryBudgetIsAFifthOfTheListAndAtLeastTen) {
  TWCacheVersionController& controller = engine->versionController();
  struct Case {
    int64_t option;
    size_t count;
    int64_t budget;
  };
  const Case cases[] = {{-1, 60, 12}, {-1, 40, 10}, {-1, 0, 10}, {-1, 2000, 400}, {0, 60, 0}, {5, 60, 5}};
  for (const auto& c : cases) {
    nativeCache->setMaxNumberOfRetries(c.option);
    EXPECT_EQ(controller.calculateMaxNumberOfRetries(c.count), c.budget) << c.count;
  }
}

TEST_F(TWCacheVersionControllerTest, BootstrapNeedsACurrentApplicationAndLists) {
  engine->bootstrapCache("p1", {"/A/a.js?h"}, {{"/A/", "/A/a.js?h"}}, {});
  EXPECT_TRUE(log.statuses().empty());  // no current application: nothing registered
  engine->setCurrentApplication(hostname, kApp);
  engine->bootstrapCache("p1", {"/A/a.js?h"}, {}, {});
  EXPECT_TRUE(log.statuses().empty());
  engine->bootstrapCache("p1", {"/A/a.js?h"}, {{"/A/", "/A/a.js?h"}}, {});
  EXPECT_EQ(log.statuses(), std::vector<int64_t>{1});
  auto applicationCache = nativeCache->currentApplicationCache();
  ASSERT_TRUE(applicationCache && applicationCache->getPreBundleFrame());
  EXPECT_EQ(applicationCache->getPreBundleFrame()->versionToken(), "p1");
  EXPECT_EQ(engine->getRunningVersionToken(), "n/a");
}

}  // namespace
}  // namespace tw
