#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "apps/devserver/DevServer.h"
#include "cache/TWNativeCache.h"
#include "cache/TWResourceVerifier.h"
#include "platform/AtomicFile.h"
#include "tests/cache/CacheEngineFixture.h"

namespace tw {
namespace {

// A child process downloads versions and writes the manifest while it is killed (SIGKILL) at
// random moments, many times over. After every kill a fresh engine must load a consistent cache,
// or an empty one with the reason logged, and never hold a stored file that fails its check.
class TWCacheCrashTest : public test::CacheEngineFixture {
 protected:
  struct Child {
    pid_t pid = -1;
    int output = -1;
  };

  Child spawn(const std::string& host, const std::string& ca, const std::string& version,
              const std::filesystem::path& urlList) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      std::string root = dir_.path().string();
      ::execl(CACHE_CRASH_CHILD, CACHE_CRASH_CHILD, root.c_str(), host.c_str(), ca.c_str(), version.c_str(),
              urlList.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    return {pid, pipeFds[0]};
  }

  // Reads lines until count were read or the child ended; false when it went silent for 30 s.
  static bool readLines(const Child& child, int count, int& read, std::string& last) {
    std::string pending;
    while (read < count) {
      pollfd fd{child.output, POLLIN, 0};
      if (::poll(&fd, 1, 30000) <= 0) return false;
      char c;
      ssize_t got = ::read(child.output, &c, 1);
      if (got <= 0) return true;  // the child ended
      if (c == '\n') {
        ++read;
        last = pending;
        pending.clear();
      } else {
        pending += c;
      }
    }
    return true;
  }

  // Loads the cache as a new start would and checks what it holds. Gives whether it loaded.
  bool expectConsistentCache(int iteration) {
    test::CacheTestLog log;
    auto engine = makeEngine();
    engine->waitForPendingDeletions();
    bool loaded = log.contains(TWLogLevel::Debug, "Native cache successfully loaded");
    if (!loaded) {
      // Never "corrupt": the manifest and its hash change as one pair, whenever the kill came.
      EXPECT_FALSE(log.contains(TWLogLevel::Error, "Cache manifest file is corrupt or invalid"))
          << "iteration " << iteration << "\n"
          << log.dump();
      bool reason = log.contains(TWLogLevel::Error, "Failed to load cache manifest") ||
                    log.contains(TWLogLevel::Error, "Failed to read cache manifest file") ||
                    log.contains(TWLogLevel::Error, "Failed to parse cache manifest file");
      EXPECT_TRUE(reason) << "iteration " << iteration << ": empty cache without a reason\n" << log.dump();
      return false;
    }
    std::lock_guard lock(engine->context()->modelLock());
    for (const auto& [key, cache] : engine->applicationEntries().dictionary()) {
      for (const auto& [url, entry] : cache->getCacheEntries()) {
        if (entry->status != TWResourceStatus::Cached) continue;
        std::filesystem::path path = engine->getLocalFilePath(*entry);
        EXPECT_TRUE(TWResourceVerifier::validateDownloadedResource(*entry, path).isOk())
            << "iteration " << iteration << ": stored file of " << url << " fails its check";
      }
      if (auto running = cache->getCurrentRunningFrame()) {
        for (const auto& [url, entry] : running->cacheEntries()) {
          EXPECT_EQ(entry->status, TWResourceStatus::Cached) << "iteration " << iteration << ": " << url;
        }
      }
    }
    return true;
  }
};

TEST_F(TWCacheCrashTest, AKilledWriterAlwaysLeavesAConsistentCache) {
  TempDir serverDir;
  DevServerOptions options;
  options.root = serverDir.path();
  DevServer server(options);
  server.start();
  const std::string host = "localhost:" + std::to_string(server.port());

  // Two versions sharing half their files, switched every few runs.
  std::shared_ptr<const DevWebAppVersion> versions[2];
  std::filesystem::path lists[2];
  for (int v = 0; v < 2; ++v) {
    std::string site = "site" + std::to_string(v);
    for (int i = 0; i < 40; ++i) {
      std::string salt = i < 20 ? "shared" : "v" + std::to_string(v);
      dir_.write(std::filesystem::path(site) / ("js/f" + std::to_string(i) + ".js"),
                 "// " + salt + std::string(2000 + 97 * i, 'a' + static_cast<char>(i % 26)) + "\n");
    }
    versions[v] = server.publish("App", dir_.path() / site);
    lists[v] = dir_.path() / ("urls" + std::to_string(v));
    std::ofstream out(lists[v]);
    for (const auto& [path, file] : versions[v]->files) out << versions[v]->versionedPath(path) << "\n";
  }

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  int loads = 0;
  const int kills = 24;
  for (int i = 0; i < kills; ++i) {
    int v = (i / 4) % 2;
    Child child = spawn(host, server.caFile().string(), versions[v]->versionToken, lists[v]);
    std::uniform_int_distribution<int> lines(1, 70);
    int wanted = lines(random);
    int read = 0;
    std::string last;
    ASSERT_TRUE(readLines(child, wanted, read, last)) << "the child went silent after " << last;
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.output);
    loads += expectConsistentCache(i) ? 1 : 0;
  }

  // A last run to its end leaves the version whole.
  Child child = spawn(host, server.caFile().string(), versions[0]->versionToken, lists[0]);
  int read = 0;
  std::string last;
  ASSERT_TRUE(readLines(child, 1000, read, last));
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(expectConsistentCache(kills));
  auto engine = makeEngine();
  auto running = engine->currentApplicationCache()->getCurrentRunningFrame();
  ASSERT_TRUE(running);
  EXPECT_EQ(running->versionToken(), versions[0]->versionToken);
  EXPECT_EQ(running->cacheEntries().size(), 40u);
  std::printf("%d of %d kills left a loadable cache\n", loads, kills);
  // A kill before the first manifest was written leaves nothing to load; after that every one does.
  EXPECT_GT(loads, kills / 2);
}

TEST_F(TWCacheCrashTest, AKillAroundTheManifestsRenameKeepsAPairThatLoads) {
  for (const std::string moment : {"before", "after"}) {
    SCOPED_TRACE("killed " + moment + " the rename");
    {
      auto engine = makeEngine(true);
      engine->setCurrentApplicationKey("old");
      engine->writeCacheManifest();
    }
    pid_t pid = ::fork();
    if (pid == 0) {
      const std::string root = dir_.path().string();
      ::execl(MANIFEST_WRITE_CRASH_CHILD, MANIFEST_WRITE_CRASH_CHILD, root.c_str(), "new", moment.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    test::CacheTestLog log;
    auto engine = makeEngine();
    EXPECT_TRUE(log.contains(TWLogLevel::Debug, "Native cache successfully loaded")) << log.dump();
    EXPECT_EQ(engine->currentApplication(), moment == "before" ? "old" : "new");
    // The pair is whole again: the stored hash is that of the file on disk.
    EXPECT_EQ(defaults().stringForKey(TWNativeCache::kManifestHashKey),
              TWFileChecksum::contentHashOfData(readWholeFile(manifestPath()).value_or("")));
  }
}

}  // namespace
}  // namespace tw
