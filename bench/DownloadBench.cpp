// Download throughput of URLSession beside curl's command line, in one run, against the
// development server on loopback (HTTPS, 5 connections each).
//
//   download_bench [FILES] [CONNECTIONS]      (defaults: 2000 files, 5 connections)
//
// The files (1 KB to 200 KB, about 60 MB for 2000, pseudo-random so nothing compresses) are
// generated in a temp folder and published as one web-app version. URLSession runs download
// tasks that stream to temporary files, each moved into an output folder by its completion;
// curl runs `--parallel --parallel-max N` over the same URL list writing to another folder.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchDevServer.h"
#include "platform/net/URLSession.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

uintmax_t folderBytes(const fs::path& folder, size_t& files) {
  uintmax_t total = 0;
  files = 0;
  for (const auto& item : fs::directory_iterator(folder)) {
    total += item.file_size();
    ++files;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int fileCount = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 5;
  tw::bench::BenchDevServer dev("download-bench", {"bench.test"});
  tw::DevServer& server = dev.server();
  const fs::path& workFolder = dev.folder();

  // Sizes skewed towards small files, as a web app's are: 1 KB + 199 KB * u^6 averages ~29 KB.
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> unit(0, 1);
  fs::create_directories(workFolder / "site" / "files");
  uintmax_t generated = 0;
  std::vector<char> buffer(200 * 1024);
  for (int i = 0; i < fileCount; ++i) {
    double u = unit(random);
    size_t size = 1024 + static_cast<size_t>(199.0 * 1024 * u * u * u * u * u * u);
    for (size_t at = 0; at < size; at += 8) {
      uint64_t word = random();
      std::memcpy(buffer.data() + at, &word, std::min<size_t>(8, size - at));
    }
    char name[32];
    std::snprintf(name, sizeof name, "f%05d.bin", i);
    std::ofstream(workFolder / "site" / "files" / name, std::ios::binary)
        .write(buffer.data(), static_cast<long>(size));
    generated += size;
  }

  auto version = server.publish("Bench", workFolder / "site");
  std::string origin = server.origin("bench.test");
  std::vector<std::string> urls;
  for (const auto& [path, file] : version->files) urls.push_back(origin + version->versionedPath(path));
  std::cout << "files: " << urls.size() << ", " << generated / 1e6 << " MB, connections: " << connections
            << "\n";

  {
    std::ofstream config(workFolder / "curl.config");
    for (size_t i = 0; i < urls.size(); ++i) {
      config << "url = \"" << urls[i] << "\"\n"
             << "output = \"" << (workFolder / "curl" / ("f" + std::to_string(i))).string() << "\"\n";
    }
  }

  // URLSession download tasks, each file moved into "ours" by its completion.
  auto runOurs = [&](int& failures) {
    auto configuration = tw::URLSessionConfiguration::ephemeralConfiguration();
    configuration.maxConnectionsPerHost = connections;
    auto session = tw::URLSession::create(configuration);
    std::mutex mutex;
    std::condition_variable done;
    int remaining = static_cast<int>(urls.size());
    failures = 0;
    auto start = Clock::now();
    for (size_t i = 0; i < urls.size(); ++i) {
      fs::path target = workFolder / "ours" / ("f" + std::to_string(i));
      tw::URLRequest request;
      request.url = urls[i];
      session
          ->downloadTask(request,
                         [&, target](const fs::path& location, auto response, auto error) {
                           bool ok = !error && response && response->statusCode == 200;
                           if (ok) {
                             std::error_code moveError;
                             fs::rename(location, target, moveError);
                             ok = !moveError;
                           }
                           std::lock_guard lock(mutex);
                           if (!ok) ++failures;
                           if (--remaining == 0) done.notify_one();
                         })
          ->resume();
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return remaining == 0; });
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  // curl's command line on the same list, writing into "curl".
  std::string resolve = "bench.test:" + std::to_string(server.port()) + ":127.0.0.1";
  std::string command = "curl --silent --show-error --no-progress-meter --fail --parallel --parallel-max " +
                        std::to_string(connections) + " --cacert '" + server.caFile().string() +
                        "' --resolve " + resolve + " --config '" + (workFolder / "curl.config").string() +
                        "'";
  auto runCurl = [&](int& status) {
    auto start = Clock::now();
    status = std::system(command.c_str());
    return std::chrono::duration<double>(Clock::now() - start).count();
  };

  // Rounds alternate between the two, so both meet the same load of the machine; the best of
  // each counts.
  constexpr int kRounds = 3;
  double ours = 1e9;
  double theirs = 1e9;
  int failures = 0;
  int status = 0;
  size_t oursFiles = 0;
  size_t curlFiles = 0;
  uintmax_t oursBytes = 0;
  uintmax_t curlBytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (const char* name : {"ours", "curl"}) {
      fs::remove_all(workFolder / name);
      fs::create_directories(workFolder / name);
    }
    int roundFailures = 0;
    int roundStatus = 0;
    double oursTime = runOurs(roundFailures);
    double curlTime = runCurl(roundStatus);
    std::printf("round %d: URLSession %.3f s, curl %.3f s\n", round + 1, oursTime, curlTime);
    ours = std::min(ours, oursTime);
    theirs = std::min(theirs, curlTime);
    failures += roundFailures;
    status |= roundStatus;
    oursBytes = folderBytes(workFolder / "ours", oursFiles);
    curlBytes = folderBytes(workFolder / "curl", curlFiles);
  }
  std::printf("best URLSession: %6.3f s  %7.1f MB/s  %zu files  %ju bytes  %d failures\n", ours,
              oursBytes / 1e6 / ours, oursFiles, oursBytes, failures);
  std::printf("best curl:       %6.3f s  %7.1f MB/s  %zu files  %ju bytes  exit %d\n", theirs,
              curlBytes / 1e6 / theirs, curlFiles, curlBytes, WEXITSTATUS(status));
  std::printf("ratio URLSession/curl time: %.2f\n", ours / theirs);
  bool complete = failures == 0 && oursBytes == generated && curlBytes == generated && status == 0;
  if (!complete) std::printf("incomplete: expected %ju bytes from each\n", generated);
  return complete ? 0 : 1;
}
