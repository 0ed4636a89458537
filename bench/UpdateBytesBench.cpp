// update_bytes_bench [RELEASES_DIR]: what an update downloads with and without patches, from a plain
// static host (nginx on loopback), in one run.
//
// Two workloads: successive releases of a real library as npm ships them (RELEASES_DIR, filled
// once by bench/fetch-npm-releases; skipped when it is missing), and a synthetic version of 2,000
// files of which a tenth are then edited by a few bytes. Each release is published twice with
// tidewell-manifest's publication, once with patches from the release before it and once without,
// and cached by two cache engines of their own, one per publication. For every update it prints
// the bytes nginx sent for the changed files, the new files and in all, with and without patches,
// the time to cache each, and "delta bytes ratio: R": what the changed files cost with patches
// over their whole bytes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "apps/devserver/DevCertificateAuthority.h"
#include "apps/manifest/WebAppPublication.h"
#include "bench/BenchCacheEngine.h"
#include "platform/AtomicFile.h"
#include "platform/net/NetworkSettings.h"
#include "tests/test_util/NginxServer.h"
#include "tests/test_util/TempDir.h"

namespace {

namespace fs = std::filesystem;
using tw::Json;

constexpr const char* kHost = "bench.tidewell.test";

// One publication of the workload's releases, one after the other into one site, and the engine
// that caches them.
struct Channel {
  std::string application;  // "<workload>Patched" or "<workload>Whole"
  bool patches = false;
  std::unique_ptr<tw::bench::BenchCacheEngine> engine;
  std::optional<Json> previous;  // the manifest of the release before
};

struct Release {
  std::string name;
  fs::path folder;
};

// One update as one channel saw it.
struct Outcome {
  double publishMs = 0;
  double cacheMs = 0;
  size_t changedFiles = 0;
  size_t patchedFiles = 0;
  uint64_t changedWholeBytes = 0;  // the changed files' own sizes
  uint64_t changedBytes = 0;       // what nginx sent for them (whole files and patches)
  uint64_t newBytes = 0;           // what it sent for files the release before did not have
  uint64_t allBytes = 0;           // everything it sent, the manifest included
};

std::string kilobytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  return text;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

class Bench {
 public:
  Bench() : authority_(work_.path() / "ca", {kHost}) {
    tw::test::NginxServer::Options options{site(), work_.path() / "nginx", authority_.serverCertificateFile(),
                                           authority_.serverKeyFile()};
    options.accessLog = true;
    fs::create_directories(site());
    nginx_ = std::make_unique<tw::test::NginxServer>(options);
    host_ = std::string(kHost) + ":" + std::to_string(nginx_->httpsPort());
    tw::NetworkSettings::setExtraCAFile(authority_.caFile());
    tw::NetworkSettings::setResolve(host_ + ":127.0.0.1");
  }

  // Publishes and caches each release in turn, both ways, and prints every update.
  void run(const std::string& workload, const std::vector<Release>& releases) {
    std::printf("%s: %zu releases\n", workload.c_str(), releases.size());
    std::vector<Channel> channels(2);
    for (size_t i = 0; i < channels.size(); ++i) {
      channels[i].patches = i == 0;
      channels[i].application = workload + (channels[i].patches ? "Patched" : "Whole");
      channels[i].engine = std::make_unique<tw::bench::BenchCacheEngine>(
          work_.path() / channels[i].application, nullptr, host_);
    }
    for (const Release& release : releases) {
      const Outcome with = update(channels[0], release);
      const Outcome without = update(channels[1], release);
      if (&release == &releases.front()) continue;
      std::printf("  %s: %zu changed files (%s whole), %zu with a patch\n", release.name.c_str(),
                  with.changedFiles, kilobytes(with.changedWholeBytes).c_str(), with.patchedFiles);
      for (const auto& [name, outcome] :
           {std::pair{"with patches:   ", with}, std::pair{"without patches:", without}}) {
        std::printf(
            "    %s changed files %s, new files %s, all %s; cached in %.0f ms (published in %.0f ms)\n", name,
            kilobytes(outcome.changedBytes).c_str(), kilobytes(outcome.newBytes).c_str(),
            kilobytes(outcome.allBytes).c_str(), outcome.cacheMs, outcome.publishMs);
      }
      std::printf("    delta bytes ratio: %.4f\n",
                  with.changedWholeBytes
                      ? static_cast<double>(with.changedBytes) / static_cast<double>(with.changedWholeBytes)
                      : 0.0);
    }
  }

  fs::path folder(const std::string& name) const { return work_.path() / name; }

 private:
  fs::path site() const { return work_.path() / "site"; }

  // Publishes release on the channel (with patches from the release before, on the patched one)
  // and caches it.
  Outcome update(Channel& channel, const Release& release) {
    Outcome outcome;
    const auto publishStart = std::chrono::steady_clock::now();
    std::vector<tw::WebAppPatches::EarlierVersion> earlier;
    if (channel.patches && channel.previous) {
      earlier.push_back(tw::WebAppPatches::readEarlier(site(), channel.application));
    }
    tw::WebAppPublication publication(tw::TWWebAppFolder::read(channel.application, release.folder),
                                      std::nullopt, std::nullopt, earlier);
    publication.writeTo(site());
    outcome.publishMs = millisecondsSince(publishStart);
    const Json manifest = publication.manifestDocument();

    const size_t asked = nginx_->requests().size();
    outcome.cacheMs = channel.engine->cacheVersion(channel.application, manifest);
    if (channel.engine->errors() > 0) {
      std::fprintf(stderr, "caching %s of %s failed\n", release.name.c_str(), channel.application.c_str());
      std::exit(1);
    }
    const auto requests = nginx_->requests();
    std::map<std::string, uint64_t> sent;
    for (size_t i = asked; i < requests.size(); ++i) {
      sent[requests[i].uri.substr(0, requests[i].uri.find('?'))] += requests[i].bodyBytes;
      outcome.allBytes += requests[i].bodyBytes;
    }
    if (channel.previous) {
      const Json& now = manifest["manifest"];
      const Json& before = (*channel.previous)["manifest"];
      const std::string root = "/" + channel.application + "/";
      for (const auto& [path, suffix] : now["urlVersions"].items()) {
        if (path == root + "manifest.json" || path == root + "moduleservices/moduleinfo") continue;
        // The file's own request and its patches'.
        uint64_t bytes = sent[path];
        if (now.contains("urlPatches") && now["urlPatches"].contains(path)) {
          for (const Json& offer : now["urlPatches"][path]) bytes += sent[offer["path"].get<std::string>()];
        }
        if (!before["urlVersions"].contains(path)) {
          outcome.newBytes += bytes;
        } else if (before["urlVersions"][path] != suffix) {
          ++outcome.changedFiles;
          outcome.changedWholeBytes += now["urlSizes"].value(path, uint64_t{0});
          outcome.changedBytes += bytes;
          outcome.patchedFiles += now.contains("urlPatches") && now["urlPatches"].contains(path);
        }
      }
    }
    channel.previous = manifest;
    return outcome;
  }

  tw::TempDir work_;
  tw::DevCertificateAuthority authority_;
  std::unique_ptr<tw::test::NginxServer> nginx_;
  std::string host_;
};

// Version 1 of 2,000 text files of 1 to 60 KB; version 2 with every tenth file edited in a few
// bytes.
std::vector<Release> syntheticReleases(const fs::path& folder) {
  std::mt19937 random(7);
  std::vector<std::string> files;
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const size_t size = 1024 + random() % (59 * 1024);
    while (text.size() < size)
      text += "line " + std::to_string(random()) + " of file " + std::to_string(i) + "\n";
    files.push_back(std::move(text));
  }
  for (int version : {1, 2}) {
    for (size_t i = 0; i < files.size(); ++i) {
      std::string text = files[i];
      if (version == 2 && i % 10 == 0) text.replace(text.size() / 2, 4, "EDIT");
      const fs::path path = folder / ("v" + std::to_string(version)) / ("f" + std::to_string(i) + ".txt");
      fs::create_directories(path.parent_path());
      if (!tw::writeFileAtomically(path, text).isOk()) std::exit(1);
    }
  }
  return {{"version 1", folder / "v1"}, {"version 2", folder / "v2"}};
}

}  // namespace

int main(int argc, char** argv) {
  const char* given = argc > 1 ? argv[1] : std::getenv("TIDEWELL_BENCH_RELEASES");
  const fs::path releasesFolder = given ? given : "/tmp/tidewell-bench/npm-releases";
  Bench bench;

  std::vector<Release> library;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(releasesFolder, error)) {
    if (item.is_directory()) library.push_back({item.path().filename().string(), item.path()});
  }
  std::sort(library.begin(), library.end(),
            [](const Release& a, const Release& b) { return a.name < b.name; });
  if (library.size() >= 2) {
    bench.run("Npm", library);
  } else {
    std::printf("npm releases: none in %s (run bench/fetch-npm-releases first)\n", releasesFolder.c_str());
  }
  bench.run("Synthetic", syntheticReleases(bench.folder("synthetic")));
  return 0;
}
