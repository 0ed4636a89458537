/*
 * Tests TWBridgeLoaderURLProtocolClass, which decides which web requests it takes and answers them
 * from the cache engine, from the bundle's www folder or with a 404, and the TWBridgeLoader plugin
 * that registers it and handles external navigations. HeldURLs stands in for the engine with a set
 * of claimed URLs and a map of answers, and records each request that reaches it. RecordingClient
 * gathers the protocol's callbacks under a mutex and lets the test block until loading finishes or
 * fails. The fixture writes a temporary bundle with files inside www and one outside it, and load
 * drives one request from create through startLoading to its end.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "shell/TWBridgeLoader.h"
#include "shell/TWBridgeLoaderImpl.h"
#include "shell/TWBridgeLoaderURLProtocol.h"
#include "tests/cache/NullCacheEngine.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

NavigationRequest navigationTo(const std::string& url, bool userInitiated = true) {
  NavigationRequest request;
  request.url = url;
  request.userInitiated = userInitiated;
  return request;
}

URLRequest requestFor(const std::string& url) {
  URLRequest request;
  request.url = url;
  return request;
}

// Stands in for the cache engine: holds a fixed set of lookup answers.
class HeldURLs final : public test::NullCacheEngine {
 public:
  // held and responses are separate, so a URL can be claimed yet not answered.
  std::set<std::string> held;                      // URLs interceptRequest claims
  std::map<std::string, TWWebResponse> responses;  // URLs getResourceFromCache answers
  // Kept as copies, so tests can check the marks the protocol put on a forwarded request.
  std::vector<URLRequest> served;

  bool interceptRequest(const std::string& url) override { return held.contains(url); }
  void getResourceFromCache(const URLRequest& request, ResponseCompletion completion) override {
    served.push_back(request);
    auto it = responses.find(request.url);
    // A held URL without an entry in responses is answered with nullopt.
    completion(it == responses.end() ? std::nullopt : std::optional(it->second));
  }
};

// Records what the protocol delivers and lets the test wait for the end of it.
class RecordingClient final : public URLProtocolClient {
 public:
  void didReceiveResponse(const HTTPURLResponse& r) override {
    std::lock_guard lock(mutex_);
    response = r;
  }
  void didLoadData(std::string_view data) override {
    std::lock_guard lock(mutex_);
    body.append(data);
  }
  void didFinishLoading() override {
    std::lock_guard lock(mutex_);
    finished = true;
    done_.notify_all();
  }
  void didFailWithError(const URLError&) override {
    std::lock_guard lock(mutex_);
    failed = true;
    done_.notify_all();
  }
  bool waitForEnd() {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; after 10 seconds without an end it returns
    // false, which load records as a failure.
    return done_.wait_for(lock, std::chrono::seconds(10), [&] { return finished || failed; });
  }

  // Read by the test only after waitForEnd returns, once the writes under the mutex are done.
  std::optional<HTTPURLResponse> response;
  std::string body;
  bool finished = false;
  bool failed = false;

 private:
  std::mutex mutex_;
  std::condition_variable done_;
};

class TWBridgeLoaderURLProtocolTest : public ::testing::Test {
 protected:
  TWBridgeLoaderURLProtocolTest() {
    bundle.write("www/bridge.js", "window.bridge = 1;");
    bundle.write("www/plugins/list.json", "[]");
    // Outside www, the target of the traversal rows below.
    bundle.write("secret.txt", "outside www");
    // The engine is reached through the lambda, so engine must stay alive as long as protocol; it
    // is declared before it.
    protocol = std::make_shared<TWBridgeLoaderURLProtocolClass>([this] { return &engine; }, bundle.path());
  }

  std::shared_ptr<RecordingClient> load(const std::string& url) {
    auto client = std::make_shared<RecordingClient>();
    URLRequest request = requestFor(url);
    // The loader lives only in this scope; waitForEnd blocks before it goes away.
    auto loader = protocol->create(request, client);
    loader->startLoading();
    EXPECT_TRUE(client->waitForEnd());
    return client;
  }

  TempDir bundle;
  HeldURLs engine;
  std::shared_ptr<TWBridgeLoaderURLProtocolClass> protocol;
};

TEST_F(TWBridgeLoaderURLProtocolTest, DecidesWhichRequestsItTakes) {
  // The _ts=1 URL is held too, so its row shows the query alone sends it to the network.
  engine.held = {"https://h/A/a.js?h1", "https://h/A/page.js?_ts=1", "https://h/A/page.js?_tsx=1"};
  struct Case {
    const char* url;
    bool taken;
  };
  // Rows: a _ts= query is never taken, though _tsx= is; cdvload and Scripts paths are taken only
  // when the file exists under www, and traversal, even percent-encoded, is not; FAVICON.ICO is
  // matched without regard to case; schemes other than http(s) are never taken.
  const Case cases[] = {
      {"https://h/A/a.js?h1", true},
      {"https://h/A/page.js?_ts=1", false},  // always to the network, even when held
      {"https://h/A/page.js?_tsx=1", true},
      {"https://h/A/cdvload/bridge.js", true},
      {"https://h/A/Scripts/bridge.js", true},
      {"https://h/A/cdvload/missing.js", false},
      {"https://h/A/cdvload/../secret.txt", false},
      {"https://h/A/cdvload/%2e%2e/secret.txt", false},
      {"https://h/A/FAVICON.ICO", true},
      {"https://h/A/other.js", false},
      {"tidewell://h/A/a.js?h1", false},  // scheme without "http"
      {"ftp://h/A/cdvload/bridge.js", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(protocol->canInitWithRequest(requestFor(c.url)), c.taken);
  }
  URLRequest handled = requestFor("https://h/A/a.js?h1");
  // The handled mark keeps the protocol from taking a request it has already passed on.
  handled.protocolMarks.insert(TWBridgeLoaderURLProtocolClass::kHandledKey);
  EXPECT_FALSE(protocol->canInitWithRequest(handled));
}

TEST_F(TWBridgeLoaderURLProtocolTest, AnswersFromCacheBundleOr404) {
  engine.held = {"https://h/A/a.js?h1", "https://h/A/gone.js?h2"};
  engine.responses.emplace("https://h/A/a.js?h1",
                           TWWebResponse::make("https://h/A/a.js?h1", 200, "text/javascript", "cached()"));

  auto cached = load("https://h/A/a.js?h1");
  ASSERT_TRUE(cached->response);
  EXPECT_EQ(cached->response->statusCode, 200);
  EXPECT_EQ(cached->body, "cached()");
  ASSERT_EQ(engine.served.size(), 1u);
  // The request that reaches the engine carries the handled mark.
  EXPECT_TRUE(engine.served[0].protocolMarks.contains(TWBridgeLoaderURLProtocolClass::kHandledKey));

  auto bridge = load("https://h/A/cdvload/bridge.js");
  ASSERT_TRUE(bridge->response);
  EXPECT_EQ(bridge->response->statusCode, 200);
  EXPECT_EQ(bridge->response->headers.at("Content-Type"), "text/javascript");
  // A bundle answer has Content-Type as its only header.
  EXPECT_EQ(bridge->response->headers.size(), 1u);
  EXPECT_EQ(bridge->body, "window.bridge = 1;");

  // Claimed by the cache but not answered by it, and no bridge file: 404, no headers, no body.
  auto gone = load("https://h/A/gone.js?h2");
  ASSERT_TRUE(gone->response);
  EXPECT_EQ(gone->response->statusCode, 404);
  EXPECT_TRUE(gone->response->headers.empty());
  EXPECT_TRUE(gone->body.empty());

  // Taken without being held, and answered 404 with no body.
  auto favicon = load("https://h/A/Favicon.ico");
  ASSERT_TRUE(favicon->response);
  EXPECT_EQ(favicon->response->statusCode, 404);
  EXPECT_TRUE(favicon->body.empty());
  // Only what the cache claims reaches it: the bridge script and the favicon do not.
  EXPECT_EQ(engine.served.size(), 2u);
}

TEST_F(TWBridgeLoaderURLProtocolTest, NoEngineMeansNothingIsHeld) {
  // With no engine only cache lookups go; bundle paths are still taken.
  auto withoutEngine =
      std::make_shared<TWBridgeLoaderURLProtocolClass>([] { return nullptr; }, bundle.path());
  EXPECT_FALSE(withoutEngine->canInitWithRequest(requestFor("https://h/A/a.js?h1")));
  EXPECT_TRUE(withoutEngine->canInitWithRequest(requestFor("https://h/A/cdvload/bridge.js")));
}

TEST(TWBridgeLoaderTest, ExternalNavigationsOpenOutsideOnTheUsersGestureAndAreAlwaysCancelled) {
  std::vector<std::string> opened;
  std::vector<std::shared_ptr<const URLProtocolClass>> registered;
  auto protocolClass =
      std::make_shared<TWBridgeLoaderURLProtocolClass>([] { return nullptr; }, "/nonexistent");
  TWBridgeLoader plugin([&](BridgeCommandDelegate*) {
    return std::make_unique<TWBridgeLoaderImpl>(
        protocolClass, [&](std::shared_ptr<const URLProtocolClass> c) { registered.push_back(std::move(c)); },
        [&](const std::string& url) { opened.push_back(url); });
  });
  plugin.pluginInitialize();
  // pluginInitialize registers the protocol exactly once.
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0]->name(), "TWBridgeLoaderURLProtocol");

  // The "external:" prefix is stripped before opening, and the web view load is always denied.
  EXPECT_EQ(plugin.shouldOverrideLoad(navigationTo("external:https://example.org/help")),
            NavigationDecision::Deny);
  EXPECT_EQ(plugin.shouldOverrideLoad(navigationTo("tidewell://h/A/index.html")),
            NavigationDecision::Default);
  // "external:" counts only as the URL's start, not inside a path.
  EXPECT_EQ(plugin.shouldOverrideLoad(navigationTo("https://h/external:x")), NavigationDecision::Default);
  // Without a gesture in the app's top frame nothing opens, and the view stays where it is.
  EXPECT_EQ(plugin.shouldOverrideLoad(navigationTo("external:https://example.org/uninvited", false)),
            NavigationDecision::Deny);
  // Only the user-initiated navigation opened anything.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/help"});
}

TEST(TWBridgeLoaderTest, RequestsAreCacheEquivalentAfterTheScheme) {
  // The scheme is ignored; the query still has to match.
  EXPECT_TRUE(TWBridgeLoaderURLProtocolClass::requestIsCacheEquivalent(requestFor("https://h/a?x"),
                                                                       requestFor("tidewell://h/a?x")));
  EXPECT_FALSE(TWBridgeLoaderURLProtocolClass::requestIsCacheEquivalent(requestFor("https://h/a?x"),
                                                                        requestFor("https://h/a?y")));
}

}  // namespace
}  // namespace tw
