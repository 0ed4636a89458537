// A cache client that is killed at random moments by TWCacheCrashTest. It resumes (or starts) the
// download of one version from the development server, checkpointing often, swaps it in, marks
// the other versions, then rewrites the manifest until it is killed. Every step it finishes is
// reported on stdout, one line each, so the test can kill it between (and during) steps.
//
//   cache_crash_child ROOT HOST CA_FILE VERSION URL_LIST_FILE

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cache/TWNativeCache.h"
#include "platform/UserDefaults.h"
#include "platform/net/NetworkSettings.h"

using namespace tw;

namespace {

void report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: cache_crash_child ROOT HOST CA_FILE VERSION URL_LIST_FILE\n");
    return 2;
  }
  std::filesystem::path root = argv[1];
  std::string host = argv[2];
  NetworkSettings::setExtraCAFile(std::filesystem::path(argv[3]));
  std::string version = argv[4];
  std::vector<std::string> urls;
  std::ifstream list(argv[5]);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) urls.push_back(line);
  }

  TWNativeCacheSettings settings;
  settings.applicationSupportDirectory = root / "data";
  settings.bundleDirectory = root / "bundle";
  settings.userDefaults = std::make_shared<UserDefaults>(root / "config" / "defaults.json");
  TWNativeCache engine(false, 10, 30, settings);
  engine.waitForPendingDeletions();
  report("loaded");

  const std::string key = TWNativeCache::keyForHostname(host, "App");
  auto cache = engine.applicationEntries().objectForKey(key);
  if (!cache) {
    cache = std::make_shared<TWApplicationCache>(engine.context(), host, "App",
                                                 engine.getDownloadSessionBlock(), key);
    engine.applicationEntries().setObject(cache, key);
  }
  engine.createCacheDirectoryForApplication(key);

  if (cache->getCurrentCacheVersion() != version) {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    auto frame = cache->getCacheFrameForVersion(version);
    auto progress = [&](int64_t, int64_t processed, int64_t) {
      report("progress " + std::to_string(processed));
      if (processed % 4 == 0) {
        engine.createCheckPointForApplicationCache(cache);
        report("checkpoint");
      }
    };
    auto error = [&](const std::string& message) { report("error " + message); };
    auto finish = [&](bool success) {
      if (success) {
        engine.changeCacheStatus(TWCacheStatus::UpdateReady);
        report(engine.swapCache() ? "swapped" : "not swapped");
      }
      std::lock_guard lock(mutex);
      done = true;
      finished.notify_all();
    };
    if (!frame) {
      frame = TWCacheResources::create(engine.context(), host, "App", version, false,
                                       engine.getDownloadSessionBlock(), progress, error, finish);
      TWCacheEntryMap pool = cache->getCacheEntries();
      frame->populateCacheEntriesForResourcePool(&pool, nullptr, &urls, nullptr, nullptr);
      cache->addCacheFrame(frame);
    } else {
      frame->setOnProgressHandler(progress, error, finish);
    }
    frame->setMaxNumberOfRetries(10);
    engine.setOngoingCacheResources(frame);
    engine.changeCacheStatus(TWCacheStatus::Downloading);
    frame->startDownload();
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
  }

  engine.markForDeletion();
  report("marked");
  for (int i = 0; i < 30; ++i) {
    engine.writeCacheManifest();
    report("written");
  }
  return 0;
}
