// Serving the same cached files five ways, one request at a time, in one run:
//   getResourceFromCache       the cache engine's answer, called directly;
//   tidewell:// scheme         the whole path of a web-view request without the web view:
//                              TWCustomSchemeHandler, a factory-made URL session, the bridge
//                              loader's URL protocol and the cache engine, answers on the main loop;
//   nginx http, socket         nginx on loopback to the least client possible (one keep-alive
//                              connection, answers read by Content-Length);
//   nginx http / https         nginx on loopback to a URL session like the one the scheme path
//                              uses (HTTPS with the dev server's certificate, verified).
// Two workloads: one 10 KB file asked again and again, and a set of 12 files (0.5 to 64 KB) asked in
// turn. The ways take turns over several rounds, so all of them meet the same load of the machine.
//
//   serving_bench [REQUESTS] [ROUNDS]     (defaults: 6000 requests per way and workload, 3 rounds)

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "apps/devserver/DevCertificateAuthority.h"
#include "bench/BenchCacheEngine.h"
#include "bench/BenchDevServer.h"
#include "bench/HttpKeepAliveClient.h"
#include "bench/LatencySample.h"
#include "net/TWHTTPFactory.h"
#include "net/TWProtocolManagerPlugin.h"
#include "platform/RunLoop.h"
#include "platform/container/URLSchemeTask.h"
#include "platform/net/NetworkSettings.h"
#include "platform/net/URLSession.h"
#include "shell/TWBridgeLoaderURLProtocol.h"
#include "shell/TWCustomSchemeHandler.h"
#include "tests/test_util/NginxServer.h"

namespace {

namespace fs = std::filesystem;
using tw::bench::LatencySample;
using Clock = LatencySample::Clock;

constexpr const char* kHost = "bench.tidewell.test";
constexpr const char* kApplication = "Bench";

struct SiteFile {
  std::string path;  // relative to the application
  size_t bytes;
};

// What a small web app's start brings: markup, styles, scripts, data, images.
const std::vector<SiteFile> kSite = {
    {"index.html", 3 * 1024},    {"css/app.css", 8 * 1024},  {"js/app.js", 48 * 1024},
    {"js/vendor.js", 64 * 1024}, {"js/util.js", 2 * 1024},   {"js/view.js", 24 * 1024},
    {"data/strings.json", 1024}, {"img/logo.png", 5 * 1024}, {"img/photo.png", 40 * 1024},
    {"img/icon.svg", 2 * 1024},  {"notes.txt", 512},         {"ten.js", 10 * 1024},
};

void writeSite(const fs::path& folder) {
  std::mt19937 random(7);
  for (const auto& file : kSite) {
    std::string content(file.bytes, ' ');
    const bool binary = file.path.ends_with(".png");
    for (auto& c : content) c = static_cast<char>(binary ? random() % 256 : 'a' + random() % 26);
    fs::create_directories((folder / file.path).parent_path());
    std::ofstream(folder / file.path, std::ios::binary) << content;
  }
}

// One request of a workload: the versioned path ("/Bench/ten.js?<hash>") and the answer's size.
struct Target {
  std::string path;
  size_t bytes;
};

// What one way of serving did with one workload.
struct Result {
  LatencySample sample;
  int failures = 0;  // answers that were not a 200 with the whole file

  void check(bool ok) {
    if (!ok) ++failures;
  }
};

// Runs requests in turn over targets, one at a time, into result.
using Way = std::function<void(const std::vector<Target>& targets, int requests, Result& result)>;

// A scheme task that remembers its answer and reports its end.
class BenchSchemeTask final : public tw::URLSchemeTask {
 public:
  BenchSchemeTask(std::string url, std::function<void(int status, size_t bytes)> onEnd)
      : onEnd_(std::move(onEnd)) {
    request_.url = std::move(url);
  }
  const tw::URLRequest& request() const override { return request_; }
  void didReceiveResponse(const tw::HTTPURLResponse& response) override { status_ = response.statusCode; }
  void didReceiveData(std::string_view data) override { bytes_ += data.size(); }
  void didFinish() override { onEnd_(status_, bytes_); }
  void didFailWithError(const tw::URLError&) override { onEnd_(0, 0); }

 private:
  tw::URLRequest request_;
  std::function<void(int, size_t)> onEnd_;
  int status_ = 0;
  size_t bytes_ = 0;
};

// Sends each request once the previous answer is in, from the session's queue.
Way sessionWay(std::shared_ptr<tw::URLSession> session, std::string origin) {
  return [session, origin](const std::vector<Target>& targets, int requests, Result& result) {
    std::mutex mutex;
    std::condition_variable answered;
    const auto runStart = Clock::now();
    for (int i = 0; i < requests; ++i) {
      const Target& target = targets[static_cast<size_t>(i) % targets.size()];
      tw::URLRequest request;
      request.url = origin + target.path;
      bool done = false;
      const auto sent = Clock::now();
      session
          ->dataTask(std::move(request),
                     [&](std::string body, std::optional<tw::HTTPURLResponse> response, auto) {
                       const auto at = Clock::now();
                       std::lock_guard lock(mutex);
                       result.sample.add(at - sent);
                       result.check(response && response->statusCode == 200 && body.size() == target.bytes);
                       done = true;
                       answered.notify_one();
                     })
          ->resume();
      std::unique_lock lock(mutex);
      answered.wait(lock, [&] { return done; });
    }
    result.sample.addWallTime(Clock::now() - runStart);
  };
}

void printRatio(const char* what, const LatencySample& ours, const LatencySample& theirs) {
  std::printf("  %-52s rate %.2f, p50 %.2f, p99 %.2f\n", what,
              ours.requestsPerSecond() / theirs.requestsPerSecond(),
              ours.percentile(0.5) / theirs.percentile(0.5), ours.percentile(0.99) / theirs.percentile(0.99));
}

}  // namespace

int main(int argc, char** argv) try {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 6000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  tw::bench::BenchDevServer dev("serving-bench", {kHost});
  const fs::path site = dev.folder() / "site";
  writeSite(site / kApplication);
  const std::string authority = dev.authority(kHost);

  // The files as the cache holds them after caching a version from the server.
  tw::bench::BenchCacheEngine cache(dev.folder(), &dev.server(), authority);
  const auto caching = cache.cache(kApplication, site / kApplication);
  if (cache.errors() > 0 || cache.engine().getRunningVersionToken() != caching.version->versionToken) {
    std::fprintf(stderr, "caching failed: %d error events\n", cache.errors());
    return 1;
  }

  // The same files from nginx: the bytes the server published (it puts the version token into
  // index.html), HTTPS with the dev server's certificate (its CA is trusted already).
  const fs::path nginxSite = dev.folder() / "nginx-site";
  for (const auto& [path, file] : caching.version->files) {
    const fs::path target = nginxSite / kApplication / path;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << file.content;
  }
  const tw::DevCertificateAuthority authorityFiles(dev->caFile().parent_path(), {kHost});
  tw::test::NginxServer nginx({nginxSite, dev.folder() / "nginx", authorityFiles.serverCertificateFile(),
                               authorityFiles.serverKeyFile()});
  tw::NetworkSettings::setResolve(dev->resolveList() + "," + kHost + ":" + std::to_string(nginx.httpsPort()) +
                                  ":127.0.0.1");

  // The scheme path as the shell sets it up: the bridge loader's protocol first in the factory's list.
  auto bridgeLoader = std::make_shared<tw::TWBridgeLoaderURLProtocolClass>(
      [&cache]() -> tw::TWCacheEngineProtocol* { return &cache.engine(); }, dev.folder() / "bundle");
  tw::TWProtocolManagerPlugin::registerClass(bridgeLoader);
  auto schemeHandler = std::make_shared<tw::TWCustomSchemeHandler>(
      [] { return tw::URLSession::create(tw::TWHTTPFactory::ephemeralConfiguration()); });
  tw::bench::HttpKeepAliveClient socketClient(nginx.httpPort());

  struct NamedWay {
    const char* name;
    Way run;
  };
  const std::vector<NamedWay> ways = {
      {"getResourceFromCache",
       [&](const std::vector<Target>& targets, int count, Result& result) {
         tw::URLRequest request;
         const auto runStart = Clock::now();
         for (int i = 0; i < count; ++i) {
           const Target& target = targets[static_cast<size_t>(i) % targets.size()];
           request.url = "https://" + authority + target.path;
           bool ok = false;
           const auto sent = Clock::now();
           // Answers from cached files complete before the call returns.
           cache.engine().getResourceFromCache(request, [&](std::optional<tw::TWWebResponse> answer) {
             ok = answer && answer->response.statusCode == 200 && answer->data &&
                  answer->data->size() == target.bytes;
           });
           result.sample.add(Clock::now() - sent);
           result.check(ok);
         }
         result.sample.addWallTime(Clock::now() - runStart);
       }},
      {"tidewell:// scheme handler (in-process)",
       [&](const std::vector<Target>& targets, int count, Result& result) {
         tw::RunLoop& loop = tw::RunLoop::main();
         int next = 0;
         std::shared_ptr<BenchSchemeTask> current;
         std::function<void()> startNext = [&] {
           if (next == count) {
             loop.quit();
             return;
           }
           const Target& target = targets[static_cast<size_t>(next++) % targets.size()];
           const auto sent = Clock::now();
           current =
               std::make_shared<BenchSchemeTask>("tidewell://" + authority + target.path,
                                                 [&, sent, bytes = target.bytes](int status, size_t got) {
                                                   result.sample.add(Clock::now() - sent);
                                                   result.check(status == 200 && got == bytes);
                                                   loop.post([&] { startNext(); });
                                                 });
           schemeHandler->startURLSchemeTask(current);
         };
         const auto runStart = Clock::now();
         loop.post([&] { startNext(); });
         loop.run();
         result.sample.addWallTime(Clock::now() - runStart);
       }},
      {"nginx http, socket client",
       [&](const std::vector<Target>& targets, int count, Result& result) {
         const auto runStart = Clock::now();
         for (int i = 0; i < count; ++i) {
           const Target& target = targets[static_cast<size_t>(i) % targets.size()];
           const auto sent = Clock::now();
           const auto answer = socketClient.get(target.path);
           result.sample.add(Clock::now() - sent);
           result.check(answer.statusCode == 200 && answer.bodyBytes == target.bytes);
         }
         result.sample.addWallTime(Clock::now() - runStart);
       }},
      {"nginx http, URLSession",
       sessionWay(tw::URLSession::create(tw::URLSessionConfiguration::ephemeralConfiguration()),
                  "http://127.0.0.1:" + std::to_string(nginx.httpPort()))},
      {"nginx https, URLSession",
       sessionWay(tw::URLSession::create(tw::URLSessionConfiguration::ephemeralConfiguration()),
                  "https://" + std::string(kHost) + ":" + std::to_string(nginx.httpsPort()))},
  };

  struct Workload {
    std::string name;
    std::vector<Target> targets;
  };
  std::vector<Workload> workloads = {{"one 10 KB file", {}}, {"", {}}};
  size_t setBytes = 0;
  for (const auto& file : kSite) {
    const Target target{caching.version->versionedPath(file.path),
                        caching.version->files.at(file.path).content.size()};
    if (file.path == "ten.js") workloads[0].targets.push_back(target);
    workloads[1].targets.push_back(target);
    setBytes += target.bytes;
  }
  workloads[1].name =
      std::to_string(kSite.size()) + " files in turn (" + std::to_string(setBytes / 1024) + " KB in all)";

  const size_t serverRequestsBefore = dev->requests().count();
  std::vector<std::vector<Result>> results(workloads.size(), std::vector<Result>(ways.size()));
  for (size_t w = 0; w < workloads.size(); ++w) {
    // Connections, sessions and the page cache warm up outside the results.
    for (size_t i = 0; i < ways.size(); ++i) {
      Result warmUp;
      ways[i].run(workloads[w].targets, 200, warmUp);
      results[w][i].failures += warmUp.failures;
    }
    for (int round = 0; round < rounds; ++round) {
      for (size_t i = 0; i < ways.size(); ++i)
        ways[i].run(workloads[w].targets, requests / rounds, results[w][i]);
    }
  }
  const size_t serverRequests = dev->requests().count() - serverRequestsBefore;

  std::printf("serving cached files, one request at a time, %d requests per way in %d rounds (nginx %s)\n",
              requests / rounds * rounds, rounds, nginx.program().c_str());
  int failures = 0;
  for (size_t w = 0; w < workloads.size(); ++w) {
    std::printf("%s:\n", workloads[w].name.c_str());
    for (size_t i = 0; i < ways.size(); ++i) {
      const Result& result = results[w][i];
      std::printf("  %-42s %s%s\n", ways[i].name, result.sample.summary().c_str(),
                  result.failures > 0 ? ("  FAILED " + std::to_string(result.failures)).c_str() : "");
      failures += result.failures;
    }
    std::printf(" ratios (rate: higher is faster; latency: lower is faster):\n");
    printRatio("getResourceFromCache / nginx http, socket client", results[w][0].sample,
               results[w][2].sample);
    printRatio("tidewell:// scheme / nginx https, URLSession", results[w][1].sample, results[w][4].sample);
    printRatio("tidewell:// scheme / nginx http, URLSession", results[w][1].sample, results[w][3].sample);
  }
  if (failures > 0 || serverRequests > 0) {
    std::fprintf(stderr,
                 "%d answers were not a 200 with the whole file; %zu requests reached the dev server\n",
                 failures, serverRequests);
    return 1;
  }
  tw::TWProtocolManagerPlugin::unregisterClass(bridgeLoader);
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "serving_bench: %s\n", error.what());
  return 1;
}
