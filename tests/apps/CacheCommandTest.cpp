// tidewell-cache on real caches made by the engine: versions cached over HTTPS from the development
// server into an app's folders, laid out as the shell lays them out, then the command run as a
// separate process on those folders.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "cache/TWApplicationCache.h"
#include "platform/AtomicFile.h"
#include "platform/FileLock.h"
#include "tests/cache/CacheServerFixture.h"

namespace tw {
namespace {

struct CommandRun {
  int status = -1;
  std::string output;  // stdout and stderr
};

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

const std::map<std::string, std::string> kFiles = {
    {"index.html", "<html><head></head><body>one</body></html>"},
    {"a.js", "console.log('one');"},
    {"b.css", "body { color: red; }"},
};

class CacheCommandTest : public test::CacheServerFixture {
 protected:
  CommandRun run(const std::string& command, const std::string& appId = kAppId) {
    const std::string line = "XDG_DATA_HOME='" + (root.path() / "data").string() + "' XDG_CONFIG_HOME='" +
                             (root.path() / "config").string() + "' '" + TIDEWELL_CACHE_TOOL + "' '" + appId +
                             "' " + command + " 2>&1";
    CommandRun result;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;)
      result.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  // Version 1 cached and started healthy, then version 2 cached over it and on trial.
  void cacheTwoVersions() {
    v1 = publish(kFiles);
    cacheVersion(*v1);
    engine->confirmHealthyStart(v1->versionToken);
    auto files2 = kFiles;
    files2["a.js"] = "console.log('two');";
    v2 = publish(files2);
    cacheVersion(*v2);
    ASSERT_EQ(engine->versionOnTrial(), v2->versionToken);
  }

  std::filesystem::path fileOf(const DevWebAppVersion& version, const std::string& path) {
    std::lock_guard lock(nativeCache->context()->modelLock());
    auto frame = nativeCache->currentApplicationCache()->getDownloadedFrameForVersion(version.versionToken);
    return nativeCache->getLocalFilePath(*frame->getResourceForUrl(version.versionedPath(path)));
  }

  // A new start of the app after the command changed the cache: settings and manifest read anew.
  void restartApp() {
    defaults = std::make_shared<UserDefaults>(root.path() / "config" / kAppId / "defaults.json");
    startEngine();
    ASSERT_TRUE(nativeCache->manifestLoaded());
  }

  std::filesystem::path lockFile() const {
    return TWNativeCache::lockFilePathIn(root.path() / "data" / kAppId);
  }

  std::shared_ptr<const DevWebAppVersion> v1;
  std::shared_ptr<const DevWebAppVersion> v2;
};

TEST_F(CacheCommandTest, StatusShowsTheVersionsTheirStateAndTheLastUpdate) {
  cacheTwoVersions();
  {
    // As taking a signed version leaves it.
    std::lock_guard lock(nativeCache->context()->modelLock());
    nativeCache->currentApplicationCache()->updateState().newestSigned =
        TWSignedRelease{v2->versionToken, 42};
    nativeCache->writeCacheManifest();
  }
  const CommandRun status = run("status");
  ASSERT_EQ(status.status, 0) << status.output;
  const std::string& out = status.output;
  EXPECT_TRUE(contains(out, "app: not running")) << out;
  EXPECT_TRUE(contains(out, "application https://" + hostname + "/A")) << out;
  EXPECT_TRUE(contains(out, "running: " + v2->versionToken +
                                " (on trial: its first start is still to come; "
                                "an unhealthy one goes back to " +
                                v1->versionToken + ")"))
      << out;
  // index.html, a.js, b.css, the manifest and the module information: five files each.
  EXPECT_TRUE(
      contains(out, "    " + v2->versionToken + ": running, on trial, complete, 5 of 5 files stored, "))
      << out;
  EXPECT_TRUE(
      contains(out, "    " + v1->versionToken + ": kept to go back to, complete, 5 of 5 files stored, "))
      << out;
  EXPECT_TRUE(contains(out, "bad versions: none")) << out;
  EXPECT_TRUE(contains(out, "last update: " + v2->versionToken + " cached at ")) << out;
  EXPECT_TRUE(contains(out, "newest signed version taken: " + v2->versionToken + " (sequence 42)")) << out;
  EXPECT_TRUE(contains(out, "on disk: ")) << out;

  // Looking changes nothing: the manifest is the same file afterwards.
  const auto manifest = nativeCache->manifestFilePath();
  const auto written = std::filesystem::last_write_time(manifest);
  ASSERT_EQ(run("verify").status, 0);
  EXPECT_EQ(std::filesystem::last_write_time(manifest), written);
}

TEST_F(CacheCommandTest, VerifyReportsEachDamagedOrMissingFile) {
  cacheTwoVersions();
  const CommandRun clean = run("verify");
  EXPECT_EQ(clean.status, 0) << clean.output;
  // Each version's five files (the style sheet they share is checked for each).
  EXPECT_TRUE(contains(clean.output, "10 files checked, 0 damaged")) << clean.output;

  std::ofstream(fileOf(*v1, "a.js"), std::ios::trunc) << "console.log('changed on disk');";
  std::filesystem::remove(fileOf(*v2, "a.js"));
  const CommandRun damaged = run("verify");
  EXPECT_EQ(damaged.status, 1) << damaged.output;
  EXPECT_TRUE(contains(damaged.output, "damaged: " + v1->versionedPath("a.js") + " of version " +
                                           v1->versionToken + " (" + fileOf(*v1, "a.js").string() +
                                           "): does not match its content hash"))
      << damaged.output;
  EXPECT_TRUE(contains(damaged.output, "damaged: " + v2->versionedPath("a.js") + " of version " +
                                           v2->versionToken + " (" + fileOf(*v2, "a.js").string() +
                                           "): missing"))
      << damaged.output;
  EXPECT_TRUE(contains(damaged.output, "10 files checked, 2 damaged")) << damaged.output;
}

TEST_F(CacheCommandTest, RollbackGoesToThePreviousKeptVersionAndRefusesWhileTheAppRuns) {
  cacheTwoVersions();
  stopEngine();
  {
    // The running app holds the lock, as its engine does.
    auto held = FileLock::acquire(lockFile(), std::chrono::milliseconds(0));
    ASSERT_TRUE(held.isOk()) << held.status().message();
    const CommandRun refused = run("rollback");
    EXPECT_EQ(refused.status, 3) << refused.output;
    EXPECT_TRUE(contains(refused.output, "refused: " + std::string(kAppId) + " is running (process " +
                                             std::to_string(getpid()) + ")"))
        << refused.output;
    EXPECT_EQ(run("clear").status, 3);
    // Looking is still allowed.
    const CommandRun status = run("status");
    EXPECT_EQ(status.status, 0) << status.output;
    EXPECT_TRUE(contains(status.output, "app: running (process " + std::to_string(getpid()) + ")"))
        << status.output;
  }

  const CommandRun rolled = run("rollback");
  ASSERT_EQ(rolled.status, 0) << rolled.output;
  EXPECT_TRUE(contains(rolled.output, "rolled back from " + v2->versionToken + " to " + v1->versionToken))
      << rolled.output;

  // What the app finds at its next start: version 1 runs, version 2 is bad and not fetched again.
  restartApp();
  engine->setCurrentApplication(hostname, kApp);
  EXPECT_EQ(engine->getRunningVersionToken(), v1->versionToken);
  {
    std::lock_guard lock(nativeCache->context()->modelLock());
    const auto& state = nativeCache->currentApplicationCache()->updateState();
    ASSERT_TRUE(state.isBad(v2->versionToken));
    EXPECT_EQ(state.badVersions.at(v2->versionToken).reason, "rolled back with tidewell-cache");
  }
  auto served = serve(v1->versionedPath("a.js"));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->data, "console.log('one');");
  server->requests().clear();
  auto manifest = TWManifestParser::sharedInstance().getManifestInfo(&v2->manifest);
  engine->startCaching(hostname, kApp, v2->versionToken, manifest->urlVersions(), manifest->urlMappings(),
                       manifest->urlMappingsNoCache(), std::nullopt);
  EXPECT_EQ(server->requests().count(), 0u);

  // Once more: version 1 is the last downloaded one, so the shipped copy is next.
  stopEngine();
  const CommandRun again = run("rollback");
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_TRUE(contains(again.output, "rolled back from " + v1->versionToken + " to the shipped copy"))
      << again.output;
  const CommandRun nothing = run("rollback");
  EXPECT_EQ(nothing.status, 1);
  EXPECT_TRUE(contains(nothing.output, "nothing to roll back: the shipped copy is running"))
      << nothing.output;
}

TEST_F(CacheCommandTest, ClearGoesBackToTheShippedCopyAndDeletesEveryDownloadedFile) {
  cacheTwoVersions();
  stopEngine();
  const auto appFolder = TWNativeCache::cacheDirectoryIn(root.path() / "data" / kAppId) /
                         TWNativeCache::keyForHostname(hostname, kApp);
  // A file a killed download left behind goes too.
  std::ofstream(appFolder / "leftover.tmp-1-1") << "partial";
  size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(appFolder))
    files += item.is_regular_file() ? 1 : 0;
  ASSERT_GT(files, 5u);
  const CommandRun cleared = run("clear");
  ASSERT_EQ(cleared.status, 0) << cleared.output;
  // The half-written file went as the cache was opened, before the versions' files were counted.
  EXPECT_TRUE(contains(cleared.output,
                       "cleared: the shipped copy serves again; " + std::to_string(files - 1) + " files"))
      << cleared.output;
  EXPECT_TRUE(std::filesystem::is_empty(appFolder));

  restartApp();
  engine->setCurrentApplication(hostname, kApp);
  EXPECT_EQ(engine->getRunningVersionToken(), "n/a");
  const CommandRun status = run("status");
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_TRUE(contains(status.output, "running: the shipped copy")) << status.output;
  EXPECT_FALSE(contains(status.output, v1->versionToken + ": ")) << status.output;
}

TEST_F(CacheCommandTest, AMissingOrChangedCacheIsReportedNotTouched) {
  const CommandRun none = run("status", "com.tidewell.nothing-cached");
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(contains(none.output, "com.tidewell.nothing-cached has no offline copy yet")) << none.output;

  cacheTwoVersions();
  stopEngine();
  const auto manifest =
      TWNativeCache::cacheDirectoryIn(root.path() / "data" / kAppId) / TWNativeCache::kManifestFileName;
  std::string edited = readWholeFile(manifest).value_or("");
  // Still a readable list, but not the one the stored hash vouches for.
  const size_t key = edited.find("nativeCacheVersion");
  ASSERT_NE(key, std::string::npos);
  edited[key] = 'N';
  std::ofstream(manifest, std::ios::trunc) << edited;
  for (const char* command : {"status", "verify", "rollback", "clear"}) {
    SCOPED_TRACE(command);
    const CommandRun refused = run(command);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(contains(refused.output, "cannot be read")) << refused.output;
    EXPECT_EQ(readWholeFile(manifest).value_or(""), edited);
  }
  EXPECT_EQ(run("status", "..").status, 2);
  EXPECT_EQ(run("explode").status, 2);
}

}  // namespace
}  // namespace tw
