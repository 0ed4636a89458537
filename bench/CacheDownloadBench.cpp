// Caching a whole web-app version from the development server, beside curl (5 transfers in
// parallel) plus md5sum of the same files in the same run; then the cache manifest's write and
// read time for 20,000 entries, and how long page requests served meanwhile on another thread
// wait for the write.
//
//   cache_download_bench [FILES] [FILE_BYTES] [ROUNDS]
//                       (defaults: 2000 files of 30,000 bytes, ~60 MB; 5 rounds)
//
// The two take turns, each round into fresh folders, and the medians are compared: single runs on
// a shared machine swing by a third either way.
//
// The server runs as its own process (tidewell-devserver next to this program's build folder), so
// the peak memory printed is the cache's alone: run with 500 and 2000 files to see that it does
// not grow with the version's size.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cache/TWFileChecksum.h"
#include "cache/TWNativeCache.h"
#include "cache/TWNativeCacheEngine.h"
#include "platform/AtomicFile.h"
#include "platform/Xxh3Hasher.h"
#include "platform/UserDefaults.h"
#include "platform/net/NetworkSettings.h"

using namespace tw;
namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

namespace {

// User plus system time of this process (RUSAGE_SELF) or of its waited-for children.
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double secondsSince(WallClock::time_point start) {
  return std::chrono::duration<double>(WallClock::now() - start).count();
}

struct Measure {
  std::vector<double> seconds;
  std::vector<double> cpu;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

TWNativeCacheSettings settingsIn(const fs::path& root) {
  TWNativeCacheSettings settings;
  settings.applicationSupportDirectory = root / "data";
  settings.bundleDirectory = root / "bundle";
  settings.userDefaults = std::make_shared<UserDefaults>(root / "config" / "defaults.json");
  return settings;
}

// Downloads urls as one frame and swaps it in; gives whether it succeeded.
bool cacheVersion(TWNativeCache& engine, const std::string& host, const std::vector<std::string>& urls) {
  const std::string key = TWNativeCache::keyForHostname(host, "App");
  auto cache = std::make_shared<TWApplicationCache>(engine.context(), host, "App",
                                                    engine.getDownloadSessionBlock(), key);
  engine.applicationEntries().setObject(cache, key);
  engine.createCacheDirectoryForApplication(key);
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool swapped = false;
  auto frame = TWCacheResources::create(
      engine.context(), host, "App", "bench", false, engine.getDownloadSessionBlock(), {},
      [](const std::string& message) { std::cerr << message << "\n"; },
      [&](bool success) {
        if (success) {
          engine.changeCacheStatus(TWCacheStatus::UpdateReady);
          swapped = engine.swapCache();
        }
        std::lock_guard lock(mutex);
        done = true;
        finished.notify_all();
      });
  frame->populateCacheEntriesForResourcePool(nullptr, nullptr, &urls, nullptr, nullptr);
  frame->setMaxNumberOfRetries(10);
  cache->addCacheFrame(frame);
  engine.setOngoingCacheResources(frame);
  engine.changeCacheStatus(TWCacheStatus::Downloading);
  frame->startDownload();
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
  return swapped;
}

struct PageWaits {
  double longestMs = 0;  // the longest answer that overlapped the work
  double p99Ms = 0;      // of the answers that overlapped it
  size_t answered = 0;   // answers that began and ended within it
};

// Serves request over and over on another thread while work runs on this one.
PageWaits pageWaitsDuring(TWNativeCacheEngine& pages, const URLRequest& request, const std::string& content,
                          const std::function<void()>& work) {
  struct Answer {
    WallClock::time_point begin, end;
  };
  std::vector<Answer> answers;
  std::atomic<bool> stop = false;
  std::thread client([&] {
    while (!stop) {
      Answer answer{WallClock::now(), {}};
      bool right = false;
      pages.getResourceFromCache(request, [&](std::optional<TWWebResponse> response) {
        right = response && response->response.statusCode == 200 && response->data == content;
      });
      answer.end = WallClock::now();
      if (!right) {
        std::fprintf(stderr, "a page request was not answered with its file\n");
        std::abort();
      }
      answers.push_back(answer);
    }
  });
  // The client is asking before the work begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto begin = WallClock::now();
  work();
  const auto end = WallClock::now();
  stop = true;
  client.join();
  PageWaits waits;
  std::vector<double> overlapping;
  for (const auto& answer : answers) {
    if (answer.end < begin || answer.begin > end) continue;
    overlapping.push_back(std::chrono::duration<double, std::milli>(answer.end - answer.begin).count());
    if (answer.begin >= begin && answer.end <= end) ++waits.answered;
  }
  if (overlapping.empty()) return waits;
  std::sort(overlapping.begin(), overlapping.end());
  waits.longestMs = overlapping.back();
  waits.p99Ms = overlapping[overlapping.size() * 99 / 100];
  return waits;
}

void manifestTimes(const fs::path& root) {
  TWNativeCache engine(true, 0, 0, settingsIn(root));
  const std::string host = "bench.example";
  const std::string key = TWNativeCache::keyForHostname(host, "App");
  auto cache = std::make_shared<TWApplicationCache>(engine.context(), host, "App", nullptr, key);
  engine.applicationEntries().setObject(cache, key);
  auto frame = TWCacheResources::create(engine.context(), host, "App", "v1", false, nullptr);
  std::vector<std::string> urls;
  for (int i = 0; i < 20000; ++i) {
    urls.push_back("/App/assets/module" + std::to_string(i) + ".js?" +
                   TWFileChecksum::contentHashOfData(std::to_string(i)));
  }
  frame->populateCacheEntriesForResourcePool(nullptr, nullptr, &urls, nullptr, nullptr);
  for (const auto& [url, entry] : frame->cacheEntries()) {
    entry->status = TWResourceStatus::Cached;
    entry->addCacheVersion("v1");
  }
  frame->setStatus(TWFrameStatus::Complete);
  cache->addCacheFrame(frame);
  cache->swapCache(frame);
  engine.setCurrentApplicationKey(key);

  // One entry with its file, for page requests served while the manifest is written.
  const TWCacheEntryPtr served = frame->cacheEntries().begin()->second;
  const std::string content(10000, 'x');
  fs::create_directories(engine.getLocalFilePath(*served).parent_path());
  if (!writeFileAtomically(engine.getLocalFilePath(*served), content).isOk()) std::abort();
  served->localDigest = Xxh3Hasher::digestOf(content);
  TWNativeCacheEngine pages(engine, [] { return false; });
  URLRequest request;
  request.url = "https://" + host + *served->url;
  const PageWaits before = pageWaitsDuring(pages, request, content, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });

  double write = 0;
  const PageWaits during = pageWaitsDuring(pages, request, content, [&] {
    auto start = WallClock::now();
    engine.writeCacheManifest();
    write = secondsSince(start);
  });
  auto start = WallClock::now();
  start = WallClock::now();
  bool read = engine.readCacheManifest();
  double readTime = secondsSince(start);
  std::printf("manifest, 20000 entries: %.1f MB, write %.0f ms, read %.0f ms%s\n",
              static_cast<double>(fs::file_size(engine.manifestFilePath())) / 1e6, write * 1000,
              readTime * 1000, read ? "" : " (READ FAILED)");
  std::printf("page requests on another thread: %zu answered during the write, longest %.2f ms, p99 %.3f ms; "
              "%zu answered in 200 ms without a write, longest %.2f ms, p99 %.3f ms\n",
              during.answered, during.longestMs, during.p99Ms, before.answered, before.longestMs, before.p99Ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 2000;
  const size_t bytes = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 30000;
  const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 5);
  char pattern[] = "/tmp/tidewell-cache-bench-XXXXXX";
  fs::path root = ::mkdtemp(pattern);

  // The version: pseudo-random (incompressible) files.
  std::mt19937_64 random(42);
  std::vector<std::string> urls;
  std::vector<std::string> relatives;
  for (int i = 0; i < files; ++i) {
    std::string content(bytes, '\0');
    for (auto& c : content) c = static_cast<char>(random());
    std::string relative = "js/part" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".js";
    fs::create_directories((root / "site" / relative).parent_path());
    std::ofstream(root / "site" / relative, std::ios::binary) << content;
    urls.push_back("/App/" + relative + "?" + TWFileChecksum::contentHashOfData(content));
    relatives.push_back(relative);
  }

  fs::path serverBinary = fs::canonical("/proc/self/exe").parent_path().parent_path() / "apps" / "devserver" /
                          "tidewell-devserver";
  int port = freePort();
  pid_t server = ::fork();
  if (server == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::string publish = "App=" + (root / "site").string();
    std::string rootArg = (root / "server").string();
    std::string portArg = std::to_string(port);
    ::execl(serverBinary.c_str(), serverBinary.c_str(), "--root", rootArg.c_str(), "--port", portArg.c_str(),
            "--publish", publish.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  while (!accepts(port)) ::usleep(20000);
  const fs::path ca = root / "server" / "ca.pem";
  NetworkSettings::setExtraCAFile(ca);
  const std::string host = "localhost:" + std::to_string(port);
  std::printf("version: %d files of %zu bytes (%.1f MB)\n", files, bytes,
              files * static_cast<double>(bytes) / 1e6);

  // curl with 5 transfers at once, then md5sum of every file; each round writes a folder of its own.
  auto peerRun = [&](int round, Measure& measure) {
    const fs::path folder = root / ("curl" + std::to_string(round));
    {
      std::ofstream config(folder.string() + ".cfg");
      std::ofstream list(folder.string() + ".txt");
      for (size_t i = 0; i < urls.size(); ++i) {
        fs::path out = folder / relatives[i];
        config << "url = \"https://" << host << urls[i] << "\"\noutput = \"" << out.string() << "\"\n";
        list << out.string() << "\n";
      }
    }
    std::string curl =
        "curl -s --no-progress-meter --fail --create-dirs --parallel --parallel-max 5 --cacert " +
        ca.string() + " -K " + folder.string() + ".cfg";
    std::string md5 = "xargs -a " + folder.string() + ".txt md5sum > /dev/null";
    auto start = WallClock::now();
    double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
    int curlStatus = std::system(curl.c_str());
    int md5Status = std::system(md5.c_str());
    measure.seconds.push_back(secondsSince(start));
    measure.cpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - cpuStart);
    return curlStatus == 0 && md5Status == 0;
  };
  auto cacheRun = [&](int round, Measure& measure) {
    TWNativeCache engine(true, 0, 0, settingsIn(root / ("cache" + std::to_string(round))));
    auto start = WallClock::now();
    double cpuStart = cpuSeconds(RUSAGE_SELF);
    bool swapped = cacheVersion(engine, host, urls);
    measure.seconds.push_back(secondsSince(start));
    measure.cpu.push_back(cpuSeconds(RUSAGE_SELF) - cpuStart);
    return swapped;
  };

  long rssBefore = peakRssKiB();
  long rssAfterFirst = 0;
  Measure cache;
  Measure peer;
  bool ok = true;
  for (int round = 0; round < rounds; ++round) {
    ok = cacheRun(round, cache) && ok;
    ok = peerRun(round, peer) && ok;
    if (round == 0) rssAfterFirst = peakRssKiB();
    std::printf("round %d: cache %.2f s (cpu %.2f s), curl+md5sum %.2f s (cpu %.2f s)\n", round + 1,
                cache.seconds.back(), cache.cpu.back(), peer.seconds.back(), peer.cpu.back());
  }
  const double cacheSeconds = median(cache.seconds);
  const double peerSeconds = median(peer.seconds);
  std::printf("median cache:        %.2f s (%.1f MB/s), cpu %.2f s%s\n", cacheSeconds,
              files * static_cast<double>(bytes) / 1e6 / cacheSeconds, median(cache.cpu),
              ok ? "" : "  FAILED");
  std::printf("median curl+md5sum:  %.2f s, cpu %.2f s\n", peerSeconds, median(peer.cpu));
  // On a shared machine the cpu ratio is the steadier of the two.
  std::printf("ratio cache / (curl+md5sum): %.2f (time), %.2f (cpu)\n", cacheSeconds / peerSeconds,
              median(cache.cpu) / median(peer.cpu));
  // Later rounds start new session threads, and glibc gives new threads new malloc arenas: the
  // peak creeps up over rounds with the default arenas (not with MALLOC_ARENA_MAX=1), so the
  // first round's is the cache's own.
  std::printf("peak memory:  %ld KiB before, %ld KiB after the first round\n", rssBefore, rssAfterFirst);

  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);

  manifestTimes(root / "manifest");
  fs::remove_all(root);
  return ok ? 0 : 1;
}
