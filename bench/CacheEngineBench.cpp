// The cache engine's two costs a user feels, against the development server on loopback (HTTPS):
//   1. answering a request from the cache: getResourceFromCache for a cached 10 KB file, as a rate
//      and as latency percentiles (every answer reads the file and checks its content hash);
//   2. caching a new version: the time to cache version 1 of an app of FILES files, then version 2
//      in which every tenth file changed (the rest is reused, not downloaded).
//
//   cache_engine_bench [FILES] [REQUESTS]      (defaults: 2000 files, 20000 requests)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "apps/devserver/DevServer.h"
#include "cache/TWCacheUpdateChannel.h"
#include "cache/TWManifestParser.h"
#include "cache/TWNativeCache.h"
#include "cache/TWNativeCacheEngine.h"
#include "platform/UserDefaults.h"
#include "platform/net/NetworkSettings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "tidewell-cache-bench-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
};

std::string randomText(std::mt19937& random, size_t size) {
  std::string text(size, ' ');
  for (auto& c : text) c = static_cast<char>('a' + random() % 26);
  return text;
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits for the end of one download (its "onfinish").
class FinishWaiter {
 public:
  void onUpdate(const tw::Json& update) {
    std::lock_guard lock(mutex_);
    if (update.value("Task", "") == "FireEvent" && update["Content"]["Event"] == "onerror") ++errors_;
    if (update.value("Task", "") == "FireEvent" && update["Content"]["Event"] == "onfinish") {
      ++finishes_;
      changed_.notify_all();
    }
  }
  void waitFor(int finishes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finishes_ >= finishes; });
  }
  int errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int finishes_ = 0;
  int errors_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int fileCount = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int requestCount = argc > 2 ? std::atoi(argv[2]) : 20000;
  Folder work;
  std::mt19937 random(7);

  // Version 1: fileCount files of 1 to 20 KB, plus the 10 KB file the serving benchmark asks for.
  const fs::path v1 = work.path / "v1";
  const fs::path v2 = work.path / "v2";
  for (int i = 0; i < fileCount; ++i) {
    const std::string name = "files/f" + std::to_string(i) + ".js";
    const std::string content = randomText(random, 1024 + random() % (19 * 1024));
    writeFile(v1 / name, content);
    writeFile(v2 / name, i % 10 == 0 ? content + "// changed" : content);
  }
  const std::string tenKB = randomText(random, 10 * 1024);
  writeFile(v1 / "ten.js", tenKB);
  writeFile(v2 / "ten.js", tenKB);
  writeFile(v1 / "index.html", "<html><head></head><body>1</body></html>");
  writeFile(v2 / "index.html", "<html><head></head><body>2</body></html>");

  tw::DevServerOptions options;
  options.root = work.path / "server";
  options.hostNames = {"bench.tidewell.test"};
  tw::DevServer server(options);
  server.start();
  tw::NetworkSettings::setExtraCAFile(server.caFile());
  tw::NetworkSettings::setResolve(server.resolveList());
  const std::string hostname = "bench.tidewell.test:" + std::to_string(server.port());

  tw::TWNativeCacheSettings settings;
  settings.applicationSupportDirectory = work.path / "data";
  settings.bundleDirectory = work.path / "bundle";
  settings.userDefaults = std::make_shared<tw::UserDefaults>(work.path / "defaults.json");
  settings.baseSessionConfiguration = [] { return tw::URLSessionConfiguration::ephemeralConfiguration(); };
  tw::TWNativeCache nativeCache(false, 4, 30, settings);
  tw::TWNativeCacheEngine engine(nativeCache, [] { return true; });
  FinishWaiter waiter;
  auto channel =
      std::make_shared<tw::TWCacheUpdateChannel>([&](const tw::Json& update) { waiter.onUpdate(update); });
  channel->setReady(true);
  engine.setDelegate(channel);

  int finishes = 0;
  auto cache = [&](const fs::path& folder) {
    auto version = server.publish("Bench", folder);
    auto manifest = tw::TWManifestParser::sharedInstance().getManifestInfo(&version->manifest);
    const auto start = Clock::now();
    engine.startCaching(hostname, "Bench", version->versionToken, manifest->urlVersions(),
                        manifest->urlMappings(), manifest->urlMappingsNoCache(), std::nullopt);
    waiter.waitFor(++finishes);
    return std::make_pair(version, millisecondsSince(start));
  };

  auto [version1, firstMs] = cache(v1);
  const size_t requestsAfterV1 = server.requests().count();
  auto [version2, secondMs] = cache(v2);
  const size_t downloadedForV2 = server.requests().count() - requestsAfterV1;
  std::printf("caching version 1 (%d files, all downloaded): %.0f ms\n", fileCount + 4, firstMs);
  std::printf("caching version 2 (%zu downloaded, the rest reused): %.0f ms\n", downloadedForV2, secondMs);
  if (waiter.errors() > 0 || engine.getRunningVersionToken() != version2->versionToken) {
    std::fprintf(stderr, "caching failed: %d error events\n", waiter.errors());
    return 1;
  }

  // Serving: one request at a time on this thread (answers from files complete synchronously).
  tw::URLRequest request;
  request.url = "https://" + hostname + version2->versionedPath("ten.js");
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(requestCount));
  size_t bytes = 0;
  const auto start = Clock::now();
  for (int i = 0; i < requestCount; ++i) {
    const auto begin = Clock::now();
    engine.getResourceFromCache(request, [&](std::optional<tw::TWWebResponse> answer) {
      if (answer && answer->data) bytes += answer->data->size();
    });
    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  const double seconds = millisecondsSince(start) / 1000.0;
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) { return latencies[static_cast<size_t>(p * (latencies.size() - 1))]; };
  std::printf(
      "getResourceFromCache, 10 KB file: %.0f requests/s, latency p50 %.1f us, p99 %.1f us (%zu bytes)\n",
      requestCount / seconds, percentile(0.5), percentile(0.99), bytes);
  if (bytes != tenKB.size() * static_cast<size_t>(requestCount)) {
    std::fprintf(stderr, "some answers were missing or short\n");
    return 1;
  }
  server.stop();
  return 0;
}
