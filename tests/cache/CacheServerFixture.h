#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/devserver/DevServer.h"
#include "cache/TWCacheUpdateChannel.h"
#include "cache/TWManifestParser.h"
#include "cache/TWNativeCache.h"
#include "cache/TWNativeCacheEngine.h"
#include "platform/UserDefaults.h"
#include "platform/net/NetworkSettings.h"
#include "tests/test_util/TempDir.h"

namespace tw::test {

// The updates a listener received, in order; tests wait for the events they expect.
class UpdateLog {
 public:
  void add(const Json& update) {
    std::lock_guard lock(mutex_);
    updates_.push_back(update);
    changed_.notify_all();
  }
  // Waits until count "onfinish" events arrived in all (a download ends with one).
  bool waitForFinishes(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60),
                             [&] { return countLocked("onfinish") >= count; });
  }
  std::vector<Json> updates() const {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    updates_.clear();
  }
  // The "Event" names of the FireEvent updates, in order.
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const auto& update : updates()) {
      if (update.value("Task", "") == "FireEvent") names.push_back(update["Content"]["Event"]);
    }
    return names;
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> messages;
    for (const auto& update : updates()) {
      if (update.value("Task", "") == "FireEvent" && update["Content"]["Event"] == "onerror") {
        messages.push_back(update["Content"]["Error"]["Message"]);
      }
    }
    return messages;
  }
  std::vector<int64_t> statuses() const {
    std::vector<int64_t> values;
    for (const auto& update : updates()) {
      if (update.value("Task", "") == "UpdateStatus") values.push_back(update["Content"]["Status"]);
    }
    return values;
  }

 private:
  size_t countLocked(const std::string& event) const {
    size_t n = 0;
    for (const auto& update : updates_) {
      if (update.value("Task", "") == "FireEvent" && update["Content"]["Event"] == event) ++n;
    }
    return n;
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> updates_;
};

// A cache engine on temp folders, downloading over HTTPS from an in-process development server
// that trusts its own CA, with the host name mapped to loopback.
class CacheServerFixture : public ::testing::Test {
 protected:
  static constexpr const char* kHost = "apps.tidewell.test";

  static constexpr const char* kApp = "A";
  // The app whose folders the engine keeps its files in, laid out as the shell lays them out:
  // root/data/<id> (XDG_DATA_HOME) and root/config/<id> (XDG_CONFIG_HOME).
  static constexpr const char* kAppId = "com.tidewell.test";

  // One server for the whole test program: stopping one costs seconds. Tests publish versions of
  // their own (each with its own token) and ask for versioned URLs, so they do not meet.
  static void SetUpTestSuite() {
    serverRoot = std::make_unique<TempDir>();
    DevServerOptions options;
    options.root = serverRoot->path();
    options.hostNames = {kHost};
    sharedServer = std::make_unique<DevServer>(options);
    sharedServer->start();
    NetworkSettings::setExtraCAFile(sharedServer->caFile());
    NetworkSettings::setResolve(sharedServer->resolveList());
  }
  static void TearDownTestSuite() {
    sharedServer->stop();
    sharedServer.reset();
    serverRoot.reset();
  }

  CacheServerFixture() : server(sharedServer.get()) {
    server->requests().clear();
    server->faults().clear();
    hostname = std::string(kHost) + ":" + std::to_string(server->port());
    defaults = std::make_shared<UserDefaults>(root.path() / "config" / kAppId / "defaults.json");
    startEngine();
  }

  ~CacheServerFixture() override {
    stopEngine();
    server->faults().clear();
  }

  // A fresh engine over the same folders and defaults: what a restart of the app sees.
  void startEngine() {
    TWNativeCacheSettings settings;
    settings.applicationSupportDirectory = root.path() / "data" / kAppId;
    settings.bundleDirectory = root.path() / "bundle";
    settings.userDefaults = defaults;
    settings.baseSessionConfiguration = [] { return URLSessionConfiguration::ephemeralConfiguration(); };
    nativeCache = std::make_unique<TWNativeCache>(false, 4, 30, settings);
    engine = std::make_unique<TWNativeCacheEngine>(*nativeCache, [this] { return online.load(); });
    channel = std::make_shared<TWCacheUpdateChannel>([this](const Json& update) { log.add(update); });
    channel->setReady(true);
    engine->setDelegate(channel);
  }

  void stopEngine() {
    if (nativeCache) nativeCache->waitForPendingDeletions();
    engine.reset();
    nativeCache.reset();
  }

  void restartEngine() {
    stopEngine();
    log.clear();
    startEngine();
  }

  // Publishes files (path relative to the app -> content) as a new version of the app.
  std::shared_ptr<const DevWebAppVersion> publish(const std::map<std::string, std::string>& files,
                                                  const DevPublishOptions& options = {}) {
    TempDir folder;
    for (const auto& [path, content] : files) folder.write(path, content);
    return server->publish(kApp, folder.path(), options);
  }

  // Asks the engine to cache version as the page would, and waits for the download to end.
  void cacheVersion(const DevWebAppVersion& version, const std::optional<Json>& options = std::nullopt) {
    auto manifest = TWManifestParser::sharedInstance().getManifestInfo(&version.manifest);
    ASSERT_TRUE(manifest);
    const size_t before = countOf("onfinish");
    engine->startCaching(hostname, kApp, version.versionToken, manifest->urlVersions(),
                         manifest->urlMappings(), manifest->urlMappingsNoCache(), options);
    ASSERT_TRUE(log.waitForFinishes(before + 1));
    settleEngine();
  }

  // The listener hears "onfinish" from inside the engine's callback, which goes on (status,
  // checkpoint) under the model lock: taking the lock once waits for the rest of it.
  void settleEngine() { std::lock_guard lock(nativeCache->context()->modelLock()); }

  size_t countOf(const std::string& event) const {
    size_t n = 0;
    for (const auto& name : log.events()) n += name == event ? 1 : 0;
    return n;
  }

  std::string url(const std::string& pathAndQuery) const { return "https://" + hostname + pathAndQuery; }

  // getResourceFromCache, waiting for its one completion.
  std::optional<TWWebResponse> serve(const std::string& pathAndQuery) {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::optional<TWWebResponse>> result;
    URLRequest request;
    request.url = url(pathAndQuery);
    engine->getResourceFromCache(request, [&](std::optional<TWWebResponse> answer) {
      std::lock_guard lock(mutex);
      result = std::move(answer);
      done.notify_all();
    });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return result.has_value(); }));
    return result ? *result : std::nullopt;
  }

  // Requests the server received for a path of the app.
  size_t requestsFor(const std::string& relativePath) const {
    return server->requests().forPath("/" + std::string(kApp) + "/" + relativePath).size();
  }

  static inline std::unique_ptr<TempDir> serverRoot;
  static inline std::unique_ptr<DevServer> sharedServer;

  TempDir root;
  DevServer* server;
  std::string hostname;
  std::shared_ptr<UserDefaults> defaults;
  std::atomic<bool> online{true};
  UpdateLog log;
  std::shared_ptr<TWCacheUpdateChannel> channel;
  std::unique_ptr<TWNativeCache> nativeCache;
  std::unique_ptr<TWNativeCacheEngine> engine;
};

}  // namespace tw::test
