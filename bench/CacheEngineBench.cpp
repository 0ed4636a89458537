// Caching a new version with the cache engine, against the development server on loopback
// (HTTPS): the time to cache version 1 of an app of FILES files, then version 2 in which every
// tenth file changed (the rest is reused, not downloaded). Serving from the cache is measured by
// serving_bench.
//
//   cache_engine_bench [FILES]      (default: 2000 files)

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

std::string randomText(std::mt19937& random, size_t size) {
  std::string text(size, ' ');
  for (auto& c : text) c = static_cast<char>('a' + random() % 26);
  return text;
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

int main(int argc, char** argv) {
  const int fileCount = argc > 1 ? std::atoi(argv[1]) : 2000;
  tw::bench::BenchDevServer dev("cache-bench", {"bench.tidewell.test"});
  std::mt19937 random(7);

  // Version 1: fileCount files of 1 to 20 KB; version 2 changes every tenth of them.
  const fs::path v1 = dev.folder() / "v1";
  const fs::path v2 = dev.folder() / "v2";
  for (int i = 0; i < fileCount; ++i) {
    const std::string name = "files/f" + std::to_string(i) + ".js";
    const std::string content = randomText(random, 1024 + random() % (19 * 1024));
    writeFile(v1 / name, content);
    writeFile(v2 / name, i % 10 == 0 ? content + "// changed" : content);
  }
  writeFile(v1 / "index.html", "<html><head></head><body>1</body></html>");
  writeFile(v2 / "index.html", "<html><head></head><body>2</body></html>");

  tw::bench::BenchCacheEngine cache(dev.folder(), &dev.server(), dev.authority("bench.tidewell.test"));
  const auto first = cache.cache("Bench", v1);
  const size_t requestsAfterV1 = dev->requests().count();
  const auto second = cache.cache("Bench", v2);
  const size_t downloadedForV2 = dev->requests().count() - requestsAfterV1;
  std::printf("caching version 1 (%zu files, all downloaded): %.0f ms\n", first.version->files.size(),
              first.milliseconds);
  std::printf("caching version 2 (%zu downloaded, the rest reused): %.0f ms\n", downloadedForV2,
              second.milliseconds);
  if (cache.errors() > 0 || cache.engine().getRunningVersionToken() != second.version->versionToken) {
    std::fprintf(stderr, "caching failed: %d error events\n", cache.errors());
    return 1;
  }
  return 0;
}
