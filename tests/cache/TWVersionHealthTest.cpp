/*
 * Tests the trial a newly cached version of the app goes through. After caching, the version is on
 * trial and the version that ran before is kept as its fallback. The trial ends either with
 * confirmHealthyStart or with rollBackUnhealthyStart, which goes back to the fallback (or to the
 * shipped copy when there is none) and records the version as bad. Each test publishes versions on
 * the fixture's server, caches them through the engine and reads the update state under the model
 * lock. Engine restarts followed by waitForPendingDeletions show what a later start reads from
 * disk and which cached files it removes.
 */
#include <gtest/gtest.h>

#include "cache/TWApplicationCache.h"
#include "platform/StableHash.h"
#include "tests/cache/CacheServerFixture.h"

namespace tw {
namespace {

using test::CacheServerFixture;

// Files of the first published version; changed() derives every later version from these.
const std::map<std::string, std::string> kFiles = {
    {"index.html", "<html><head></head><body>one</body></html>"},
    {"a.js", "console.log('one');"},
    {"b.css", "body { color: red; }"},
};

// Replaces a.js and the body of index.html with script and keeps b.css as in kFiles, so two
// derived versions differ in two files and share b.css byte for byte.
std::map<std::string, std::string> changed(const std::string& script) {
  auto files = kFiles;
  files["a.js"] = script;
  files["index.html"] = "<html><head></head><body>" + script + "</body></html>";
  return files;
}

class TWVersionHealthTest : public CacheServerFixture {
 protected:
  // Location of one cached file: the cache folder, then the key for this hostname and app, then
  // the decimal value of stableHash64 of the version's path for that file.
  std::filesystem::path cachedFile(const DevWebAppVersion& version, const std::string& path) const {
    return nativeCache->cacheDirectory() / TWNativeCache::keyForHostname(hostname, kApp) /
           std::to_string(stableHash64(version.versionedPath(path)));
  }

  // Returns the current application cache's update state by value, taken under the model lock, so
  // assertions read a copy after the lock is released.
  TWUpdateState state() const {
    std::lock_guard lock(nativeCache->context()->modelLock());
    return nativeCache->currentApplicationCache()->updateState();
  }

  // v1 cached and started healthy, then v2 cached over it: v2 is on trial.
  void runV1ThenCacheV2() {
    // v1 is the first download, so it goes on trial as soon as it is cached.
    v1 = publish(kFiles);
    cacheVersion(*v1);
    ASSERT_EQ(engine->versionOnTrial(), v1->versionToken);
    // Confirming v1 ends its trial, so v1 is a healthy version that v2's trial can fall back to.
    engine->confirmHealthyStart(v1->versionToken);
    v2 = publish(changed("console.log('two');"));
    cacheVersion(*v2);
    // Caching v2 makes it the running version at once, without waiting for its trial.
    ASSERT_EQ(engine->getRunningVersionToken(), v2->versionToken);
  }

  std::shared_ptr<const DevWebAppVersion> v1;
  std::shared_ptr<const DevWebAppVersion> v2;
};

TEST_F(TWVersionHealthTest, ANewVersionIsOnTrialAndKeepsThePreviousOneUntilItStartedHealthy) {
  runV1ThenCacheV2();
  EXPECT_EQ(engine->versionOnTrial(), v2->versionToken);
  EXPECT_EQ(state().fallbackVersion, v1->versionToken);
  ASSERT_TRUE(state().lastUpdate);
  EXPECT_EQ(state().lastUpdate->version, v2->versionToken);
  // lastUpdate->result moves through "cached", then "started" after a healthy start, or
  // "rolledBack" after an unhealthy one.
  EXPECT_EQ(state().lastUpdate->result, "cached");

  // The page commits the switch, and the app restarts before the new version ever ran: the old
  // version's own file stays, and the trial is still to come.
  const auto oldScript = cachedFile(*v1, "a.js");
  ASSERT_TRUE(std::filesystem::exists(oldScript));
  engine->switchToVersion(hostname, kApp, v2->versionToken);
  restartEngine();
  // Waits for the deletions queued by the restart, so the existence checks below see their outcome
  // and do not race them.
  nativeCache->waitForPendingDeletions();
  engine->setCurrentApplication(hostname, kApp);
  EXPECT_TRUE(std::filesystem::exists(oldScript));
  EXPECT_EQ(engine->versionOnTrial(), v2->versionToken);

  // A healthy start ends the trial; the old version's files go at the next start, shared ones stay.
  engine->confirmHealthyStart(v2->versionToken);
  EXPECT_FALSE(engine->versionOnTrial());
  // A healthy start clears the fallback, which lets the next start remove the old version's own
  // files.
  EXPECT_FALSE(state().fallbackVersion);
  EXPECT_EQ(state().lastUpdate->result, "started");
  restartEngine();
  nativeCache->waitForPendingDeletions();
  engine->setCurrentApplication(hostname, kApp);
  EXPECT_FALSE(std::filesystem::exists(oldScript));
  // b.css is the same in both versions and is checked under v2's path: it survives the removal of
  // v1's files.
  EXPECT_TRUE(std::filesystem::exists(cachedFile(*v2, "b.css")));
  EXPECT_EQ(engine->getRunningVersionToken(), v2->versionToken);
}

TEST_F(TWVersionHealthTest, AnUnhealthyStartGoesBackRemembersTheVersionAndRefusesItFromThenOn) {
  runV1ThenCacheV2();
  engine->switchToVersion(hostname, kApp, v2->versionToken);

  // Yields an empty result when the token is not on trial; otherwise it gives the versions it
  // moved between.
  const auto rollback =
      engine->rollBackUnhealthyStart(v2->versionToken, "the page was not ready within 15 s");
  ASSERT_TRUE(rollback);
  EXPECT_EQ(rollback->fromVersion, v2->versionToken);
  EXPECT_EQ(rollback->toVersion, v1->versionToken);
  // False because v1 was kept as a fallback; compare the first-download test below.
  EXPECT_FALSE(rollback->toShippedCopy);
  EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);
  EXPECT_FALSE(engine->versionOnTrial());
  // The fallback's files are still cached and served with their original content.
  auto served = serve(v1->versionedPath("a.js"));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->data, "console.log('one');");

  // What a restart reads: version 1 runs, version 2 is bad and its own files are gone.
  const auto badScript = cachedFile(*v2, "a.js");
  restartEngine();
  nativeCache->waitForPendingDeletions();
  engine->setCurrentApplication(hostname, kApp);
  EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);
  EXPECT_FALSE(std::filesystem::exists(badScript));
  EXPECT_TRUE(std::filesystem::exists(cachedFile(*v1, "a.js")));
  const TWUpdateState remembered = state();
  ASSERT_TRUE(remembered.isBad(v2->versionToken));
  EXPECT_EQ(remembered.badVersions.at(v2->versionToken).reason, "the page was not ready within 15 s");
  EXPECT_EQ(remembered.lastUpdate->result, "rolledBack");
  EXPECT_EQ(remembered.lastUpdate->reason, "the page was not ready within 15 s");

  // The server still offers version 2: it is refused before anything is fetched.
  server->requests().clear();
  log.clear();
  auto manifest = TWManifestParser::sharedInstance().getManifestInfo(&v2->manifest);
  // Offers v2's token again exactly as the manifest lists it; the bad-version record stops it
  // before any fetch.
  engine->startCaching(hostname, kApp, v2->versionToken, manifest->urlVersions(), manifest->urlMappings(),
                       manifest->urlMappingsNoCache(), std::nullopt);
  EXPECT_EQ(log.events(), (std::vector<std::string>{"onerror", "onfinish"}));
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_EQ(log.errors()[0], "Caching operation was refused: version " + v2->versionToken +
                                 " was rolled back after an unhealthy start (the page was not ready "
                                 "within 15 s) and is not taken again");
  // No request reached the server, so the refusal came from the stored bad-version record alone.
  EXPECT_EQ(server->requests().count(), 0u);
  EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);

  // A new token is taken as usual.
  auto v3 = publish(changed("console.log('three');"));
  log.clear();
  cacheVersion(*v3);
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(engine->getRunningVersionToken(), v3->versionToken);
  EXPECT_EQ(engine->versionOnTrial(), v3->versionToken);
}

// With no earlier healthy version there is no fallback, so a rollback goes to the shipped copy: no
// cached version runs ("n/a") and requests are no longer intercepted.
TEST_F(TWVersionHealthTest, TheFirstDownloadedVersionFallsBackToTheShippedCopy) {
  v1 = publish(kFiles);
  cacheVersion(*v1);
  ASSERT_EQ(engine->versionOnTrial(), v1->versionToken);
  EXPECT_FALSE(state().fallbackVersion);
  const auto rollback = engine->rollBackUnhealthyStart(v1->versionToken, "the web process crashed");
  ASSERT_TRUE(rollback);
  EXPECT_TRUE(rollback->toShippedCopy);
  EXPECT_EQ(engine->getRunningVersionToken(), "n/a");
  EXPECT_FALSE(engine->interceptRequest(url("/A/")));
}

// Only the token on trial can be confirmed or rolled back; calls with any other token change
// nothing, and confirming the running version ends its trial for good.
TEST_F(TWVersionHealthTest, OnlyTheVersionOnTrialCanBeJudged) {
  runV1ThenCacheV2();
  EXPECT_FALSE(engine->rollBackUnhealthyStart(v1->versionToken, "not on trial"));
  engine->confirmHealthyStart(v1->versionToken);
  EXPECT_EQ(engine->versionOnTrial(), v2->versionToken);
  EXPECT_EQ(engine->getRunningVersionToken(), v2->versionToken);

  engine->confirmHealthyStart(v2->versionToken);
  // Once v2 is confirmed it is no longer on trial, so a later rollback is refused and records no
  // bad version.
  EXPECT_FALSE(engine->rollBackUnhealthyStart(v2->versionToken, "too late"));
  EXPECT_EQ(engine->getRunningVersionToken(), v2->versionToken);
  EXPECT_TRUE(state().badVersions.empty());
}

// With autoRollback off, caching still switches versions but starts no trial, so
// rollBackUnhealthyStart has nothing to judge.
TEST_F(TWVersionHealthTest, WithoutAutomaticRollbackNoVersionIsOnTrial) {
  TWUpdatePolicy policy;
  policy.autoRollback = false;
  engine->setUpdatePolicy(policy);
  v1 = publish(kFiles);
  cacheVersion(*v1);
  EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);
  EXPECT_FALSE(engine->versionOnTrial());
  EXPECT_FALSE(engine->rollBackUnhealthyStart(v1->versionToken, "ignored"));
  EXPECT_EQ(state().lastUpdate->result, "cached");
}

// runningVersionHolds accepts the app's page aliases and versioned paths listed by the running
// version, and rejects any page it does not list.
TEST_F(TWVersionHealthTest, TheRunningVersionHoldsOnlyThePagesItLists) {
  v1 = publish(kFiles);
  cacheVersion(*v1);
  const std::string base = "tidewell://" + hostname;
  EXPECT_TRUE(engine->runningVersionHolds(base + "/A/"));
  EXPECT_TRUE(engine->runningVersionHolds(base + "/A/index.html"));  // every file is an alias of itself
  EXPECT_TRUE(engine->runningVersionHolds(base + v1->versionedPath("index.html")));
  EXPECT_FALSE(engine->runningVersionHolds(base + "/A/missing.html"));
}

}  // namespace
}  // namespace tw
