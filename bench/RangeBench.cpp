// Byte ranges of a large cached file, as a media player or a PDF viewer reads it: the time of one
// 64 KiB range answered the way the shell answers it (the stored file kept open, checked once while
// it is unchanged, the range alone read) beside the way a whole-file answer costs (the file read
// and checked, then cut), and the peak bytes each holds. Against the development server on
// loopback, which the version is cached from first.
//
//   range_bench [SIZE_MB] [RANGES]      (default: a 64 MiB file, 200 ranges)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/BenchCacheEngine.h"
#include "bench/BenchDevServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t sizeMB = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  const int ranges = argc > 2 ? std::atoi(argv[2]) : 200;
  constexpr size_t kRange = 64 * 1024;
  tw::bench::BenchDevServer dev("range-bench", {"bench.tidewell.test"});
  std::mt19937 random(11);
  std::string video(sizeMB * 1024 * 1024, '\0');
  for (auto& c : video) c = static_cast<char>(random());
  const fs::path site = dev.folder() / "site";
  fs::create_directories(site / "media");
  std::ofstream(site / "media/film.webm", std::ios::binary) << video;
  std::ofstream(site / "index.html") << "<html><head></head><body></body></html>";

  tw::bench::BenchCacheEngine cache(dev.folder(), &dev.server(), dev.authority("bench.tidewell.test"));
  const auto cached = cache.cache("Bench", site);
  tw::URLRequest request;
  request.url = "https://" + cache.authority() + cached.version->versionedPath("media/film.webm");

  auto rangeAt = [&](int i) {
    const size_t offset = (static_cast<size_t>(i) * 7919 * kRange) % (video.size() - kRange);
    request.headers["Range"] = "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + kRange - 1);
    return offset;
  };
  auto check = [&](const std::optional<tw::TWWebResponse>& answer, size_t offset) {
    if (!answer || answer->response.statusCode != 206 || answer->data != video.substr(offset, kRange)) {
      std::fprintf(stderr, "a range came back wrong\n");
      std::exit(1);
    }
  };

  // The shell's way: the first range checks the file, the others read their range alone.
  auto start = Clock::now();
  for (int i = 0; i < ranges; ++i) {
    const size_t offset = rangeAt(i);
    auto answer = cache.engine().getStoredResource(request);
    if (answer) answer->answerRange(request);
    check(answer, offset);
    if (i == 0) std::printf("first range (the file checked):   %8.2f ms\n", millisecondsSince(start));
  }
  const double openPerRange = millisecondsSince(start) / ranges;

  // The whole-file way: each range reads and checks all of the file, then cuts it.
  start = Clock::now();
  for (int i = 0; i < ranges; ++i) {
    const size_t offset = rangeAt(i);
    request.headers.erase("Range");
    auto answer = cache.engine().getStoredResource(request);
    rangeAt(i);
    if (answer) answer->answerRange(request);
    check(answer, offset);
  }
  const double wholePerRange = millisecondsSince(start) / ranges;

  std::printf("%d ranges of 64 KiB from a %zu MiB file:\n", ranges, sizeMB);
  std::printf("  range read alone (file kept open): %8.3f ms per range, %zu KiB held\n", openPerRange,
              kRange / 1024);
  std::printf("  whole file read, then cut:         %8.3f ms per range, %zu KiB held\n", wholePerRange,
              video.size() / 1024);
  std::printf("  ratio: %.0fx\n", wholePerRange / openPerRange);
  return cache.errors() > 0 ? 1 : 0;
}
