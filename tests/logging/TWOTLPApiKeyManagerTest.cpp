/*
 * Covers TWOTLPApiKeyManager against the test dev server. The manager fetches a logger API key
 * from the settings path, keeps it in a UserDefaults file and hands it to callers through success
 * or failure handlers. The fixture builds the manager with the server's port, the app "LogApp",
 * that defaults store and a configuration factory. ask turns one handler pair into a future of an
 * Outcome, and get waits for it. The tests check caching, sharing of one request among concurrent
 * callers, invalidation, and failures that store nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "logging/TWOTLPApiKeyManager.h"
#include "platform/UserDefaults.h"
#include "tests/test_util/TestDevServer.h"

namespace tw {
namespace {

// The settings path begins with the app name given to the manager.
constexpr const char* kSettingsPath = "/LogApp/moduleservices/clientsettingsinfo";

// What the manager's session is made from: its header shows on every settings request.
URLSessionConfiguration givenConfiguration() {
  URLSessionConfiguration configuration;
  configuration.additionalHeaders = {{"User-Agent", "Given/1"}};
  return configuration;
}

// On success, key is set and fresh says whether the key came from a request rather than the cache.
// On failure, only error is set.
struct Outcome {
  std::optional<std::string> key;
  bool fresh = false;
  std::optional<URLError> error;
};

class TWOTLPApiKeyManagerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so defaults_ can use folder_ and manager_ can use
  // server_'s port. Reordering the fields would read members that are not yet built.
  TWOTLPApiKeyManagerTest()
      : defaults_(folder_.path() / "defaults.json"),
        manager_(std::make_shared<TWOTLPApiKeyManager>("app.test:" + std::to_string(server_->port()),
                                                       "LogApp", defaults_, givenConfiguration)) {}

  std::future<Outcome> ask() {
    auto promise = std::make_shared<std::promise<Outcome>>();
    // Both handlers share one promise through the shared_ptr. Each ask expects exactly one of the
    // handlers to run, which sets the value once.
    manager_->getApiKeyWithSuccessHandler(
        [promise](const std::string& key, bool fresh) {
          promise->set_value({key, fresh, std::nullopt});
        },
        [promise](const URLError& error) {
          promise->set_value({std::nullopt, false, error});
        });
    return promise->get_future();
  }

  static Outcome get(std::future<Outcome> future) {
    // The 20-second wait only records a failure. future.get() still waits for the value.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }

  TestDevServer server_;
  TempDir folder_;
  UserDefaults defaults_;
  std::shared_ptr<TWOTLPApiKeyManager> manager_;
};

TEST_F(TWOTLPApiKeyManagerTest, FetchesOnceCachesInAPrivateFileAndNeverLogsTheKey) {
  ::testing::internal::CaptureStderr();
  // The first ask must go to the server and the second must be served from the store, which the
  // single recorded request confirms.
  const Outcome first = get(ask());
  const Outcome second = get(ask());
  const std::string deviceLog = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(first.key.has_value());
  EXPECT_EQ(*first.key, server_->loggerApiKey());
  EXPECT_TRUE(first.fresh);
  EXPECT_EQ(second.key, first.key);
  EXPECT_FALSE(second.fresh);
  const auto requests = server_->requests().forPath(kSettingsPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  // The header comes from the configuration the manager was given.
  EXPECT_EQ(requests[0].header("User-Agent"), "Given/1");
  EXPECT_EQ(defaults_.stringForKey("com.Tidewell.TWLogger.ApiKey"), first.key);

  struct stat info {};
  ASSERT_EQ(::stat(defaults_.file().c_str(), &info), 0);
  // The defaults file must be readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The key must not appear anywhere in what was written to standard error during the fetches.
  EXPECT_EQ(deviceLog.find(*first.key), std::string::npos);

  bool invalidated = false;
  std::promise<void> done;
  // Invalidation reports through its completion handler. The test blocks on done before checking
  // that the stored key is gone.
  manager_->invalidateApiKeyWithCompletionHandler([&] {
    invalidated = true;
    done.set_value();
  });
  done.get_future().wait();
  EXPECT_TRUE(invalidated);
  EXPECT_FALSE(defaults_.stringForKey("com.Tidewell.TWLogger.ApiKey").has_value());
}

TEST_F(TWOTLPApiKeyManagerTest, CallersWaitingTogetherShareOneFetch) {
  // Delaying only the first request by 300 ms keeps it in flight while all three asks arrive. All
  // three must then get the key from that one fetch, each marked fresh.
  server_->faults().set(kSettingsPath, DevFault::delayed(std::chrono::milliseconds(300)).only(1));
  auto a = ask();
  auto b = ask();
  auto c = ask();
  for (auto* future : {&a, &b, &c}) {
    const Outcome outcome = get(std::move(*future));
    EXPECT_EQ(outcome.key, server_->loggerApiKey());
    EXPECT_TRUE(outcome.fresh);
  }
  EXPECT_EQ(server_->requests().forPath(kSettingsPath).size(), 1u);
}

TEST_F(TWOTLPApiKeyManagerTest, MalformedAnswersFailAndStoreNothing) {
  // Each case gives a status and body for one answer, plus the error domain and code the manager
  // must report.
  const struct {
    int status;
    const char* body;
    const char* domain;
    long code;
  } cases[] = {
      {200, R"({"clientSettings": {"LoggerApiKey": ""}})", TWOTLPApiKeyManager::kErrorDomain, -999},
      {200, R"({"clientSettings": {"LoggerApiKey": 42}})", TWOTLPApiKeyManager::kErrorDomain, -999},
      {200, R"({"clientSettings": ["LoggerApiKey"]})", TWOTLPApiKeyManager::kErrorDomain, -999},
      {200, R"([])", TWOTLPApiKeyManager::kErrorDomain, -999},
      {200, R"(not json at all)", "NSCocoaErrorDomain", 3840},
      {500, R"({"clientSettings": {"LoggerApiKey": "k"}})", TWOTLPApiKeyManager::kErrorDomain, -1},
  };
  // The cases are an empty key, a non-string key, clientSettings that is not an object, and a
  // top-level array. A body that is not JSON reports the parser's own domain and code, and a
  // status of 500 fails even with a good body.
  for (const auto& c : cases) {
    server_->faults().set(kSettingsPath, DevFault::withStatus(c.status, c.body).only(1));
    const Outcome outcome = get(ask());
    EXPECT_FALSE(outcome.key.has_value()) << c.body;
    ASSERT_TRUE(outcome.error.has_value()) << c.body;
    EXPECT_EQ(outcome.error->domain, c.domain) << c.body;
    EXPECT_EQ(outcome.error->code, c.code) << c.body;
    // No failure may leave a key stored.
    EXPECT_FALSE(defaults_.stringForKey("com.Tidewell.TWLogger.ApiKey").has_value()) << c.body;
  }
  // A 500 with no body must still produce a description that names the status.
  server_->faults().set(kSettingsPath, DevFault::withStatus(500).only(1));
  EXPECT_EQ(get(ask()).error->description, "Request failed with error code 500");
  // The next answer is good again, and the waiting lists were emptied after each failure.
  EXPECT_EQ(get(ask()).key, server_->loggerApiKey());
}

}  // namespace
}  // namespace tw
