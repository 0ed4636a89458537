/*
 * Drives TWHttp against a local dev server with an in-memory cookie store and a manual clock. Each
 * test sends requests through send(), and Answers collects what the success and error handlers
 * receive. Tests wait on Answers, and on the server's record of received requests, with a 20 s
 * bound. Together they cover success payloads, URL resolution, cookie flow, the three error codes,
 * logging, aborts and reset.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/TWHttp.h"
#include "http/TWHttpSharedCookieHandlerEngine.h"
#include "http/TWHttpUrlSessionEngine.h"
#include "platform/net/CookieStore.h"
#include "tests/test_util/ManualClock.h"
#include "tests/test_util/RecordingLogger.h"
#include "tests/test_util/TestDevServer.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// Safety bound only: an answer that never comes fails the test instead of hanging it.
constexpr auto kBound = 20s;

// Every payload either handler received, in arrival order.
class Answers {
 public:
  // success records which handler was called: true for the success handler, false for the error
  // one.
  struct Answer {
    bool success;
    Json payload;
  };

  // Each handler captures this, so the Answers must outlive every request that may still answer.
  TWHttp::PayloadHandler success() {
    return [this](const Json& payload) { add({true, payload}); };
  }
  TWHttp::PayloadHandler error() {
    return [this](const Json& payload) { add({false, payload}); };
  }

  // Waits until at least count answers have arrived or kBound passes, which records a failure. It
  // then returns a copy of every answer so far, which may be more than count.
  std::vector<Answer> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kBound, [&] { return answers_.size() >= count; }))
        << "expected " << count << " answers, got " << answers_.size();
    return answers_;
  }
  std::vector<Answer> all() {
    std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  // Notifies while still holding the lock, after the push, so a waiter's predicate always sees the
  // new size.
  void add(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

class TWHttpTest : public ::testing::Test {
 protected:
  // A fresh in-memory shared store per test keeps cookies from one test out of the next. The
  // engine is given a factory returning a copy of this configuration, whose clock is the
  // ManualClock. Timeouts therefore fire only when the test advances it, as in the 1500 ms case.
  void SetUp() override {
    CookieStore::setShared(CookieStore::makeInMemory());
    URLSessionConfiguration configuration;
    configuration.additionalHeaders = {{"tidewell-device-uuid", "device-1"}};
    configuration.clock = clock;
    engine = std::make_shared<TWHttpUrlSessionEngine>(std::make_shared<TWHttpSharedCookieHandlerEngine>(),
                                                      [configuration] { return configuration; });
    http = std::make_unique<TWHttp>(engine, &logger);
  }

  // Held responses are released first. Then TWHttp and its engine are reset here, before the
  // members are destroyed in reverse order, starting with answers, which their handlers point to.
  void TearDown() override {
    dev->releaseDelayed();
    http.reset();
    engine.reset();
  }

  // Defaults: GET, no headers and a 10000 ms timeout. The headers are copied into the parameter
  // and passed by pointer.
  void send(const std::string& id, const std::string& url, const std::string& method = "GET",
            Json headers = Json::object(), double timeout = 10000,
            std::optional<std::string> body = std::nullopt,
            std::optional<std::string> baseUrl = std::nullopt) {
    http->sendRequestWithRequestId(id, url, method, &headers, timeout, body, baseUrl, answers.success(),
                                   answers.error());
  }

  // Polls, yielding, until the server has recorded count requests on path or kBound passes, then
  // asserts the count. Earlier requests stay recorded, so callers pass running totals.
  void waitForRequests(const std::string& path, size_t count) {
    auto until = std::chrono::steady_clock::now() + kBound;
    while (dev->requests().forPath(path).size() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_GE(dev->requests().forPath(path).size(), count) << path;
  }

  TestDevServer dev;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  test::RecordingLogger logger;
  std::shared_ptr<TWHttpUrlSessionEngine> engine;
  std::unique_ptr<TWHttp> http;
  Answers answers;
};

// The same response is checked for a POST and for a lower-case "get". The method is sent
// upper-cased, and a GET's body is not sent.
TEST_F(TWHttpTest, SendsGetAndPostAndAnswersWithTheWholeResponse) {
  DevFault fault = DevFault::withStatus(201, "h\xC3\xA9llo");
  fault.headers = {{"Set-Cookie", "s=1; Path=/"}, {"X-Reply", "R"}};
  dev->faults().set("/MyApp/api/items", fault);

  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string sentMethod;
    std::string sentBody;
  };
  for (const Case& item :
       {Case{"Post", "{\"a\":1}", "POST", "{\"a\":1}"}, Case{"get", "ignored", "GET", ""}}) {
    SCOPED_TRACE(item.method);
    dev->requests().clear();
    const std::string id = "req-" + item.method;
    send(id, dev.url("/MyApp/api/items"), item.method, {{"X-Trace", "t-1"}}, 10000, item.body);
    // Waits for one answer more than already received and takes the latest. On the second pass,
    // one answer exists, so it waits for two.
    const auto answer = answers.waitFor(answers.all().size() + 1).back();
    ASSERT_TRUE(answer.success) << answer.payload.dump();

    const Json& payload = answer.payload;
    EXPECT_EQ(payload["requestId"], id);
    EXPECT_TRUE(payload["error"].is_null());
    const Json& data = payload["data"];
    // The body's bytes come back unchanged as one chunk, order 0 and last.
    EXPECT_EQ(data["chunkData"], "h\xC3\xA9llo");
    EXPECT_EQ(data["order"], 0);
    EXPECT_EQ(data["last"], true);
    EXPECT_EQ(data["metadata"]["status"], 201);
    // For status 201 the status text is the lower-case "created".
    EXPECT_EQ(data["metadata"]["statusText"], "created");
    EXPECT_EQ(data["metadata"]["responseUrl"], dev.url("/MyApp/api/items"));
    const Json& headers = data["metadata"]["responseHeaders"];
    EXPECT_TRUE(headers.contains("content-type")) << headers.dump();
    EXPECT_EQ(headers.value("x-reply", ""), "R");
    EXPECT_FALSE(headers.contains("set-cookie"));

    const auto received = dev->requests().forPath("/MyApp/api/items");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, item.sentMethod);
    EXPECT_EQ(received[0].body, item.sentBody);
    EXPECT_EQ(received[0].header("X-Trace"), "t-1");
    // The headers of the given configuration ride along (the shell gives its default headers).
    EXPECT_EQ(received[0].header("tidewell-device-uuid"), "device-1");
  }
}

// "api/items?q=1" against the base ".../MyApp/" reaches path /MyApp/api/items on host app.test,
// with q=1 as its query.
TEST_F(TWHttpTest, ARelativeURLIsResolvedAgainstTheBaseURL) {
  dev->faults().set("/MyApp/api/items", DevFault::withStatus(200, "ok"));
  send("r1", "api/items?q=1", "GET", Json::object(), 10000, std::nullopt, dev.url("/MyApp/"));
  ASSERT_TRUE(answers.waitFor(1)[0].success);
  const auto received = dev->requests().forPath("/MyApp/api/items");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].query, "q=1");
  EXPECT_EQ(received[0].host(), "app.test");
}

// A Secure, HttpOnly cookie from one response goes into the shared store and is sent back only to
// the same host.
TEST_F(TWHttpTest, CookiesGoFromResponsesToTheSharedStoreAndBackOnLaterRequestsToTheSameHost) {
  DevFault login = DevFault::withStatus(200, "in");
  login.headers = {{"Set-Cookie", "session=abc; Path=/; Secure; HttpOnly"}};
  dev->faults().set("/MyApp/login", login);
  dev->faults().set("/MyApp/data", DevFault::withStatus(200, "d"));

  // An empty store sends no Cookie at all.
  send("first", dev.url("/MyApp/data"));
  answers.waitFor(1);
  EXPECT_FALSE(dev->requests().forPath("/MyApp/data")[0].header("Cookie"));

  send("login", dev.url("/MyApp/login"));
  answers.waitFor(2);
  // Reads the store directly to show the cookie landed there, not just in a header.
  const auto stored = CookieStore::shared().cookiesForURL(dev.url("/MyApp/"));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].value, "abc");

  // The page cannot set Cookie or Sec-* itself: only the store's cookie and X-Trace arrive.
  dev->requests().clear();
  send("again", dev.url("/MyApp/data"), "GET",
       {{"Cookie", "forged=1"}, {"Sec-Fetch-Mode", "no-cors"}, {"X-Trace", "t"}});
  // Same path, other host: this request must carry no Cookie.
  send("elsewhere", dev.url("/MyApp/data", "other.test"));
  answers.waitFor(4);
  for (const auto& request : dev->requests().forPath("/MyApp/data")) {
    SCOPED_TRACE(request.host());
    if (request.host() == "app.test") {
      EXPECT_EQ(request.header("Cookie"), "session=abc");
      EXPECT_EQ(request.header("X-Trace"), "t");
      EXPECT_FALSE(request.header("Sec-Fetch-Mode"));
    } else {
      EXPECT_FALSE(request.header("Cookie"));
    }
  }
  // Both requests arrived, so the loop above checked each host once.
  EXPECT_EQ(dev->requests().forPath("/MyApp/data").size(), 2u);
}

// The timeout is 1500 ms and the clock is moved 1600 ms past the start. The answer goes to the
// error handler with code 2, a non-empty message and null data, and nothing is logged.
TEST_F(TWHttpTest, ATimeOutAnswersCodeTwoWithoutALogLine) {
  dev->faults().set("/MyApp/slow", DevFault::delayed(10min));
  send("slow", dev.url("/MyApp/slow"), "GET", Json::object(), 1500);
  // Waiting until the server has the request makes the clock move only after the request is under
  // way.
  waitForRequests("/MyApp/slow", 1);
  clock->advance(1600ms);
  const auto answer = answers.waitFor(1)[0];
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.payload["requestId"], "slow");
  EXPECT_TRUE(answer.payload["data"].is_null());
  EXPECT_EQ(answer.payload["error"]["errorCode"], 2);
  EXPECT_FALSE(answer.payload["error"]["errorMessage"].get<std::string>().empty());
  EXPECT_TRUE(logger.entries().empty());
}

TEST_F(TWHttpTest, ATimeOutOfZeroOrOfAgesLetsTheRequestFinish) {
  dev->faults().set("/MyApp/slow", DevFault::delayed(10min));
  // 0 leaves the session's own 60 seconds; a huge number is held to the longest load, a week.
  const std::vector<double> timeouts = {0, 1e300};
  for (size_t i = 0; i < timeouts.size(); ++i) {
    SCOPED_TRACE(timeouts[i]);
    send("t" + std::to_string(i), dev.url("/MyApp/slow"), "GET", Json::object(), timeouts[i]);
    waitForRequests("/MyApp/slow", i + 1);
    // 30 s is under both the session's 60 s and the one-week cap, so releasing the held response
    // lets each request finish with success.
    clock->advance(30s);
    dev->releaseDelayed();
    const auto answer = answers.waitFor(i + 1)[i];
    EXPECT_TRUE(answer.success) << answer.payload.dump();
  }
}

// A dropped connection answers code 3. It also writes exactly one Error line, in module "TWHttp",
// whose message ends with the payload's own description.
TEST_F(TWHttpTest, OtherTransportFailuresAnswerCodeThreeAndAreLogged) {
  dev->faults().set("/MyApp/drop", DevFault::dropped());
  send("dropped", dev.url("/MyApp/drop"));
  const auto answer = answers.waitFor(1)[0];
  EXPECT_FALSE(answer.success);
  EXPECT_EQ(answer.payload["error"]["errorCode"], 3);
  const std::string description = answer.payload["error"]["errorMessage"];
  EXPECT_FALSE(description.empty());
  const auto entries = logger.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, TWLogLevel::Error);
  EXPECT_EQ(entries[0].module, "TWHttp");
  EXPECT_EQ(entries[0].message, "Failed to send request due to unexpected error: " + description);
}

// The method PUT and a file: URL each fail validation. The expectations index the answers in
// sending order, and the server must have received no request at all.
TEST_F(TWHttpTest, InvalidArgumentsAnswerCodeOneAndSendNothing) {
  send("bad", dev.url("/MyApp/x"), "PUT");
  send("bad2", "file:///etc/passwd");
  const auto all = answers.waitFor(2);
  EXPECT_EQ(all[0].payload,
            (Json{{"requestId", "bad"},
                  {"data", nullptr},
                  {"error", {{"errorCode", 1}, {"errorMessage", "HTTP method must be GET or POST"}}}}));
  EXPECT_EQ(all[1].payload["error"]["errorMessage"], "Resolved URL is invalid");
  EXPECT_EQ(dev->requests().count(), 0u);
}

// Two requests share the identifier "twin". One abort cancels just one of them and answers
// success, with data and error both null.
TEST_F(TWHttpTest, AnAbortCancelsOneRequestOfItsIdentifierAndThatOneNeverAnswers) {
  dev->faults().set("/MyApp/slow", DevFault::delayed(10min));
  send("twin", dev.url("/MyApp/slow"));
  send("twin", dev.url("/MyApp/slow"));
  waitForRequests("/MyApp/slow", 2);

  Answers aborts;
  http->abortRequestWithRequestId("twin", aborts.success(), aborts.error());
  const auto abortAnswer = aborts.waitFor(1)[0];
  EXPECT_TRUE(abortAnswer.success);
  EXPECT_EQ(abortAnswer.payload, (Json{{"requestId", "twin"}, {"data", nullptr}, {"error", nullptr}}));

  dev->releaseDelayed();
  // After the release only one answer arrives, from the request that was not cancelled.
  const auto all = answers.waitFor(1);
  // The cancelled one was handed over before the other finished; it answered nothing.
  EXPECT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].success);

  // Nothing running under the name: the same answer.
  http->abortRequestWithRequestId("nobody", aborts.success(), aborts.error());
  // An identifier with nothing running gets the same success answer.
  EXPECT_EQ(aborts.waitFor(2)[1].payload["requestId"], "nobody");
  EXPECT_TRUE(aborts.all()[1].success);

  // A blank identifier fails validation, going to the error handler with code 1.
  http->abortRequestWithRequestId("  ", aborts.success(), aborts.error());
  const auto invalid = aborts.waitFor(3)[2];
  EXPECT_FALSE(invalid.success);
  EXPECT_EQ(invalid.payload["error"]["errorCode"], 1);
}

// onReset cancels both held requests, and neither answers even after release. A request sent
// afterwards is the only answer.
TEST_F(TWHttpTest, AResetCancelsEverythingInFlightSilently) {
  dev->faults().set("/MyApp/slow", DevFault::delayed(10min));
  dev->faults().set("/MyApp/fast", DevFault::withStatus(200, "f"));
  send("a", dev.url("/MyApp/slow"));
  send("b", dev.url("/MyApp/slow"));
  waitForRequests("/MyApp/slow", 2);
  http->onReset();
  dev->releaseDelayed();
  // A later request still works and is the only answer.
  send("c", dev.url("/MyApp/fast"));
  const auto all = answers.waitFor(1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].payload["requestId"], "c");
}

}  // namespace
}  // namespace tw
