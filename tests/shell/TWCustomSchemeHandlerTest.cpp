#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apps/devserver/DevServer.h"
#include "logging/TWLogger.h"
#include "platform/RunLoop.h"
#include "platform/net/URLSession.h"
#include "shell/TWCustomSchemeHandler.h"
#include "tests/test_util/RecordingLoggerEngine.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

// A scheme task that remembers every call the handler makes on it.
class RecordingSchemeTask final : public URLSchemeTask {
 public:
  explicit RecordingSchemeTask(URLRequest request) : request_(std::move(request)) {}

  const URLRequest& request() const override { return request_; }
  void didReceiveResponse(const HTTPURLResponse& head) override {
    calls.push_back("response");
    response = head;
  }
  void didReceiveData(std::string_view data) override {
    calls.push_back("data");
    body += data;
  }
  void didFinish() override { calls.push_back("finish"); }
  void didFailWithError(const URLError& failure) override {
    calls.push_back("fail");
    error = failure;
  }

  // A task that has only received a response and data is still open; ended holds once the last
  // recorded call is "finish" or "fail".
  bool ended() const { return !calls.empty() && (calls.back() == "finish" || calls.back() == "fail"); }

  // As a web view that reads at its own pace: count more bytes of the body have been read.
  bool reportsBodyReads() const override { return readsAtItsOwnPace; }
  void read(size_t count) const { bodyWasRead(count); }
  bool readsAtItsOwnPace = false;

  // calls keeps the order of callbacks as the strings "response", "data", "finish" and "fail".
  // body joins every data piece, and response and error keep the last head or failure.
  std::vector<std::string> calls;
  std::optional<HTTPURLResponse> response;
  std::string body;
  std::optional<URLError> error;

 private:
  URLRequest request_;
};

class TWCustomSchemeHandlerTest : public ::testing::Test {
 protected:
  // The files are written after the server is built but before it starts. "App" is published as
  // the www folder, so "/App/data.txt" serves www/data.txt. Both host names share one port, which
  // lets a test redirect to a second origin on the same server.
  static void SetUpTestSuite() {
    root_ = std::make_unique<TempDir>();
    DevServerOptions options;
    options.root = root_->path();
    options.hostNames = {"app.tidewell.test", "cdn.tidewell.test"};
    server_ = std::make_unique<DevServer>(options);
    root_->write("www/data.txt", "the data\n");
    root_->write("www/slow.txt", "slow data\n");
    root_->write("www/sub/target.txt", "moved here\n");
    server_->publish("App", root_->path() / "www");
    server_->start();
    // The CA file and the resolve list go into the process environment with overwrite on, before
    // any test creates a URLSession.
    setenv("TIDEWELL_CA_FILE", server_->caFile().c_str(), 1);
    setenv("TIDEWELL_RESOLVE", server_->resolveList().c_str(), 1);
  }

  // The server is released before the folder it serves from.
  static void TearDownTestSuite() {
    server_.reset();
    root_.reset();
  }

  void SetUp() override {
    // The GLib loop: these tests wait for real network answers, never for timers.
    RunLoop::setMain(nullptr);
    // The fresh engine is installed both at initialisation and explicitly, and the handler takes
    // the shared logger, so logged() reads only lines recorded for this fixture.
    TWLogger::initializeWithEngine(logs_);
    TWLogger::sharedInstance()->setLoggerEngine(logs_);
    handler_->setLogger(TWLogger::sharedInstance());
    // Request records are cleared so that forPath and count see only this test's traffic.
    server_->requests().clear();
  }

  void TearDown() override {
    // Any held answer is released and every fault is dropped, so a test that fails early leaves
    // nothing behind for the next one.
    server_->releaseDelayed();
    server_->faults().clear();
  }

  static std::string host() { return "app.tidewell.test:" + std::to_string(server_->port()); }
  static std::string otherHost() { return "cdn.tidewell.test:" + std::to_string(server_->port()); }

  // The method and headers go into the request unchanged; the defaults give a plain GET with no
  // headers.
  std::shared_ptr<RecordingSchemeTask> makeTask(const std::string& url, const std::string& method = "GET",
                                                HTTPHeaders headers = {}) {
    URLRequest request;
    request.url = url;
    request.method = method;
    request.headers = std::move(headers);
    return std::make_shared<RecordingSchemeTask>(std::move(request));
  }

  // Runs the main loop until done() holds (a guard against a hung session, not a timing).
  bool runUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Some conditions change on the session's own queue without waking GLib: look every few
    // milliseconds, so neither the condition nor the deadline can be missed.
    guint wake = g_timeout_add(
        5, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool reached = false;
    // done() is checked before every iteration and its last value is returned, so false means
    // twenty seconds passed without the condition.
    while (!(reached = done()) && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, TRUE);
    }
    // The 5 ms source is removed so it does not keep waking the loop after this wait.
    g_source_remove(wake);
    return reached;
  }

  bool logged(const std::string& prefix) const {
    for (const auto& call : logs_->calls()) {
      // A line counts only if its message starts with prefix (rfind from position 0) and it was
      // logged under the module "TWWKWebView".
      if (call.message.rfind(prefix, 0) == 0 && call.module == "TWWKWebView") {
        return true;
      }
    }
    return false;
  }

  static std::unique_ptr<TempDir> root_;
  static std::unique_ptr<DevServer> server_;
  std::shared_ptr<test::RecordingLoggerEngine> logs_ = std::make_shared<test::RecordingLoggerEngine>();
  // The factory lambda lets the handler make a URLSession with the default configuration. gtest
  // builds a new fixture, and so a new handler, for each test.
  std::shared_ptr<TWCustomSchemeHandler> handler_ = std::make_shared<TWCustomSchemeHandler>(
      [] { return URLSession::create(URLSessionConfiguration::defaultConfiguration()); });
};

std::unique_ptr<TempDir> TWCustomSchemeHandlerTest::root_;
std::unique_ptr<DevServer> TWCustomSchemeHandlerTest::server_;

TEST_F(TWCustomSchemeHandlerTest, GetIsSentAsHttpsAndAnsweredWithTheSchemePutBack) {
  std::string url = "tidewell://" + host() + "/App/data.txt?x=1";
  auto task = makeTask(url, "GET",
                       {{"Origin", "tidewell://" + host()},
                        {"X-Links", "tidewell://a/1 and tidewell://b/2, tidewell:/c"},
                        {"Accept", "text/plain"}});
  handler_->startURLSchemeTask(task);
  ASSERT_TRUE(runUntil([&] { return task->ended(); }));

  EXPECT_EQ(task->calls, (std::vector<std::string>{"response", "data", "finish"}));
  ASSERT_TRUE(task->response);
  // The response carries the tidewell URL with its query, not the https URL that was actually
  // sent.
  EXPECT_EQ(task->response->url, url);
  EXPECT_EQ(task->response->statusCode, 200);
  EXPECT_EQ(task->response->mimeType(), "text/plain");
  EXPECT_EQ(task->body, "the data\n");

  auto seen = server_->requests().forPath("/App/data.txt");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "x=1");
  EXPECT_EQ(seen[0].header("Origin"), "https://" + host());
  EXPECT_EQ(seen[0].header("X-Links"), "https://a/1 and https://b/2, tidewell:/c");
  EXPECT_EQ(seen[0].header("Accept"), "text/plain");
  // The handler adds no Referer while the referrer header is disabled.
  EXPECT_FALSE(seen[0].header("Referer"));
  EXPECT_TRUE(logged("Converted request: https://" + host() + "/App/data.txt?x=1"));
}

TEST_F(TWCustomSchemeHandlerTest, OtherMethodsGet404AtOnceWithoutTraffic) {
  // Only GET in upper case goes to the network; even "get" is refused. Each refused method gets a
  // bare 404 with no headers and no body.
  for (const char* method : {"POST", "PUT", "HEAD", "get"}) {
    std::string url = "tidewell://" + host() + "/App/data.txt";
    auto task = makeTask(url, method);
    handler_->startURLSchemeTask(task);
    // Answered before the loop turns.
    EXPECT_EQ(task->calls, (std::vector<std::string>{"response", "finish"})) << method;
    ASSERT_TRUE(task->response) << method;
    EXPECT_EQ(task->response->statusCode, 404) << method;
    EXPECT_EQ(task->response->url, url) << method;
    EXPECT_TRUE(task->response->headers.empty()) << method;
  }
  // A count of zero shows that none of the four methods reached the server.
  EXPECT_EQ(server_->requests().count(), 0u);
}

TEST_F(TWCustomSchemeHandlerTest, RefererWhenEnabledReplacesTheOneSent) {
  // With the header enabled and the referrer set to the host, the page's tidewell Referer is
  // replaced by https plus that host, with no path.
  handler_->setReferrerHeaderEnabled(true);
  handler_->setReferrer(host());
  auto task = makeTask("tidewell://" + host() + "/App/data.txt", "GET",
                       {{"Referer", "tidewell://" + host() + "/App/index.html"}});
  handler_->startURLSchemeTask(task);
  ASSERT_TRUE(runUntil([&] { return task->ended(); }));
  auto seen = server_->requests().forPath("/App/data.txt");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Referer"), "https://" + host());
}

TEST_F(TWCustomSchemeHandlerTest, ARedirectWithinTheOriginGivesTheFinalAnswerUnderTheScheme) {
  // The 301 points to a path on the same host. The task sees only the final 200, with its URL and
  // query put back under the scheme.
  server_->faults().set("/App/moved.txt", DevFault::redirect("/App/sub/target.txt?v=2", 301));
  auto task = makeTask("tidewell://" + host() + "/App/moved.txt");
  handler_->startURLSchemeTask(task);
  ASSERT_TRUE(runUntil([&] { return task->ended(); }));
  EXPECT_EQ(task->calls, (std::vector<std::string>{"response", "data", "finish"}));
  ASSERT_TRUE(task->response);
  EXPECT_EQ(task->response->url, "tidewell://" + host() + "/App/sub/target.txt?v=2");
  EXPECT_EQ(task->response->statusCode, 200);
  EXPECT_EQ(task->body, "moved here\n");
}

TEST_F(TWCustomSchemeHandlerTest, ARedirectToAnotherOriginFailsTheTaskAndTheLogSaysWhy) {
  const std::string away = "https://" + otherHost() + "/App/sub/target.txt?v=2";
  // The target is the second host name on the same server, so a followed redirect would appear as
  // a request for "/App/sub/target.txt".
  server_->faults().set("/App/moved.txt", DevFault::redirect(away, 301));
  server_->requests().clear();
  auto task = makeTask("tidewell://" + host() + "/App/moved.txt");
  handler_->startURLSchemeTask(task);
  ASSERT_TRUE(runUntil([&] { return task->ended(); }));
  server_->faults().remove("/App/moved.txt");
  // Only "fail" arrives: the task gets no head for the refused redirect, and the error text names
  // the refused destination.
  EXPECT_EQ(task->calls, std::vector<std::string>{"fail"});
  ASSERT_TRUE(task->error);
  EXPECT_EQ(task->error->code, URLError::RedirectRefused);
  EXPECT_TRUE(server_->requests().forPath("/App/sub/target.txt").empty());
  EXPECT_TRUE(logged("Failed to handle request: tidewell://" + host() +
                     "/App/moved.txt with error: " + task->error->description));
  EXPECT_NE(task->error->description.find(away), std::string::npos) << task->error->description;
}

TEST_F(TWCustomSchemeHandlerTest, TheAnswerReachesTheTaskAsItArrives) {
  // The server sends the first part and holds the rest back: the task has the head and that part
  // while the rest does not exist yet.
  server_->faults().set("/App/data.txt", DevFault::paused(4));
  auto task = makeTask("tidewell://" + host() + "/App/data.txt");
  handler_->startURLSchemeTask(task);
  ASSERT_TRUE(runUntil([&] { return task->body == "the "; })) << task->body;
  EXPECT_EQ(task->calls, (std::vector<std::string>{"response", "data"}));
  ASSERT_TRUE(task->response);
  EXPECT_EQ(task->response->statusCode, 200);
  // expectedContentLength comes from the head and is the full 9 bytes of "the data\n", although
  // only 4 bytes have arrived.
  EXPECT_EQ(task->response->expectedContentLength, 9);

  // After the release, the remaining 5 bytes arrive and the task finishes.
  server_->releaseDelayed();
  ASSERT_TRUE(runUntil([&] { return task->ended(); }));
  EXPECT_EQ(task->calls.back(), "finish");
  EXPECT_EQ(task->body, "the data\n");
}

TEST_F(TWCustomSchemeHandlerTest, AnAnswerThatStopsComingFailsAfterTheIdleTimeOut) {
  // With a one-second idle timeout, the server sends 4 bytes and then nothing. The task therefore
  // has a head and "the " before it fails with TimedOut.
  handler_->setIdleTimeout(1);
  server_->faults().set("/App/data.txt", DevFault::paused(4));
  const std::string url = "tidewell://" + host() + "/App/data.txt";
  auto task = makeTask(url);
  handler_->startURLSchemeTask(task);
  const bool ended = runUntil([&] { return task->ended(); });
  // Cleanup runs before the ASSERT, so a missed deadline does not leave the held answer and the
  // fault in place.
  server_->releaseDelayed();
  server_->faults().remove("/App/data.txt");
  ASSERT_TRUE(ended);
  EXPECT_EQ(task->calls, (std::vector<std::string>{"response", "data", "fail"}));
  EXPECT_EQ(task->body, "the ");
  ASSERT_TRUE(task->error);
  EXPECT_EQ(task->error->code, URLError::TimedOut);
  EXPECT_TRUE(logged("Failed to handle request: " + url +
                     " with error: The request timed out: nothing was received for 1 second."));
}

TEST_F(TWCustomSchemeHandlerTest, AnAnswerWaitsAtTheNetworkForAWebViewThatReadsSlowly) {
  // The generated answer is 1 GiB (1 << 30 bytes), far beyond the limit, so a handler that ignored
  // the view's pace would keep delivering.
  server_->faults().set("/App/huge.bin", DevFault::generated(uint64_t{1} << 30));
  auto task = makeTask("tidewell://" + host() + "/App/huge.bin");
  task->readsAtItsOwnPace = true;
  handler_->startURLSchemeTask(task);
  constexpr size_t kLimit = TWCustomSchemeHandler::kMaxUnreadBytes;
  ASSERT_TRUE(runUntil([&] { return task->body.size() >= kLimit || task->ended(); }));
  // Nothing read: a piece past the limit at most arrives, however long the view takes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  runUntil([&] { return std::chrono::steady_clock::now() > until; });
  const size_t held = task->body.size();
  // The extra 256 KiB allows for the piece already in flight when the limit is reached.
  EXPECT_LE(held, kLimit + 256 * 1024);
  EXPECT_FALSE(task->ended());

  // The view reads what it has: the answer comes on.
  task->read(held);
  // After read(held), up to another kLimit bytes may be delivered. Reaching held + kLimit while
  // the task stays open shows that the answer resumed.
  EXPECT_TRUE(runUntil([&] { return task->body.size() >= held + kLimit || task->ended(); }));
  EXPECT_FALSE(task->ended());
  // The task is stopped instead of reading the whole gigabyte, and the fault is removed
  // afterwards.
  handler_->stopURLSchemeTask(task);
  server_->faults().remove("/App/huge.bin");
}

TEST_F(TWCustomSchemeHandlerTest, AStoppedTaskGetsNothingAndLeavesTheOtherTaskAlone) {
  // The slow answer is held for 30 seconds, longer than runUntil waits, so only a stop can end it.
  server_->faults().set("/App/slow.txt", DevFault::delayed(std::chrono::seconds(30)));
  auto slow = makeTask("tidewell://" + host() + "/App/slow.txt");
  auto other = makeTask("tidewell://" + host() + "/App/data.txt");
  handler_->startURLSchemeTask(slow);
  handler_->startURLSchemeTask(other);
  // Waiting until the server sees the slow request means the stop acts on a request already on the
  // wire.
  ASSERT_TRUE(runUntil([&] { return server_->requests().forPath("/App/slow.txt").size() == 1; }));

  handler_->stopURLSchemeTask(slow);
  // isUrlSchemeTaskFlagged marks only the stopped task; the second task is left unmarked.
  EXPECT_TRUE(TWCustomSchemeHandler::isUrlSchemeTaskFlagged(*slow));
  EXPECT_FALSE(TWCustomSchemeHandler::isUrlSchemeTaskFlagged(*other));
  EXPECT_TRUE(logged("Stopped loading URL: tidewell://" + host() + "/App/slow.txt"));

  // The cancellation comes back as an error: logged, never delivered.
  ASSERT_TRUE(runUntil([&] {
    return other->ended() && logged("Failed to handle request: tidewell://" + host() + "/App/slow.txt");
  }));
  // The held answer is released before the checks, and the stopped task still records no call at
  // all.
  server_->releaseDelayed();
  EXPECT_TRUE(slow->calls.empty());
  EXPECT_EQ(other->calls, (std::vector<std::string>{"response", "data", "finish"}));
  EXPECT_EQ(other->body, "the data\n");
}

TEST_F(TWCustomSchemeHandlerTest, TransportErrorFailsTheTask) {
  // Nothing listens on port 1 of the loopback.
  auto task = makeTask("tidewell://127.0.0.1:1/App/data.txt");
  handler_->startURLSchemeTask(task);
  ASSERT_TRUE(runUntil([&] { return task->ended(); }));
  EXPECT_EQ(task->calls, std::vector<std::string>{"fail"});
  ASSERT_TRUE(task->error);
  // The error must come from the transport, not be Cancelled, which is how a stopped task's
  // failure comes back.
  EXPECT_NE(task->error->code, URLError::Cancelled);
  EXPECT_TRUE(logged("Failed to handle request: tidewell://127.0.0.1:1/App/data.txt with error: "));
}

}  // namespace
}  // namespace tw
