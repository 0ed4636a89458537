/*
 * Tests the URL session against a local https dev server that publishes app files, injects faults
 * and records requests. Small httplib servers stand in for plain-http, chunked and redirecting
 * hosts. The fixture publishes three files under MyApp and installs a fresh in-memory shared
 * cookie store for each test. Tests drive loads through the helpers load, startData, startDownload
 * and waitFor. They check headers, cookies, redirects, body limits, downloads, errors, trust,
 * cancelling, timeouts on a manual clock, stream back-pressure and per-host connection limits.
 * Waits are bounded by kCompletionBound, so a stuck load fails the test instead of hanging it.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "apps/devserver/DevCertificateAuthority.h"
#include "platform/net/CookieStore.h"
#include "platform/net/NetworkSettings.h"
#include "tests/platform/net/URLSessionTestSupport.h"
#include "tests/test_util/ManualClock.h"
#include "tests/test_util/TestDevServer.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

class URLSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CookieStore::setShared(CookieStore::makeInMemory());
    dev.folder().write("site/index.html", "<html><head></head><body>start</body></html>");
    dev.folder().write("site/js/a.js", "abc");
    // At 300 KiB this file is larger than the 100 KiB data-task limit that a later test sets.
    dev.folder().write("site/big.bin", std::string(300 * 1024, 'b'));
    // The returned version builds versioned paths to the published files.
    version = dev->publish("MyApp", dev.folder().path() / "site");
  }
  void TearDown() override { CookieStore::setShared(nullptr); }

  // Polls the recorded requests until count of them reached path or kCompletionBound passed, and
  // then asserts. Tests use it to know that a delayed request is at the server before they cancel
  // or move the clock.
  void waitForRequests(const std::string& path, size_t count) {
    auto until = std::chrono::steady_clock::now() + kCompletionBound;
    while (dev->requests().forPath(path).size() < count && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_GE(dev->requests().forPath(path).size(), count) << path;
  }

  TestDevServer dev;
  std::shared_ptr<const DevWebAppVersion> version;
};

TEST_F(URLSessionTest, DataTaskDeliversBodyAndResponseOnTheDelegateQueue) {
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  LoadResult result = load(*session, get(dev.url(version->versionedPath("js/a.js"))));
  ASSERT_FALSE(result.error) << result.error->description;
  ASSERT_TRUE(result.response);
  EXPECT_EQ(result.response->statusCode, 200);
  EXPECT_EQ(result.response->url, dev.url(version->versionedPath("js/a.js")));
  EXPECT_EQ(result.response->mimeType(), "text/javascript");
  EXPECT_EQ(result.body, "abc");
  EXPECT_TRUE(result.onDelegateQueue);

  // An HTTP error status is a response, not an error.
  LoadResult missing = load(*session, get(dev.url("/MyApp/none.js")));
  // The 404 arrives as a response with no error set.
  EXPECT_FALSE(missing.error);
  ASSERT_TRUE(missing.response);
  EXPECT_EQ(missing.response->statusCode, 404);
}

TEST_F(URLSessionTest, AdditionalHeadersNeverOverrideTheRequestsOwn) {
  auto configuration = URLSessionConfiguration::defaultConfiguration();
  configuration.additionalHeaders = {
      {"User-Agent", "Tidewell/1"}, {"tidewell-device-uuid", "DEV-1"}, {"X-Extra", "e"}};
  auto session = URLSession::create(configuration);
  // Three spellings of the same name show that the request's own field is matched without regard
  // to case.
  for (const std::string name : {"User-Agent", "user-agent", "USER-AGENT"}) {
    dev->requests().clear();
    URLRequest request = get(dev.url("/MyApp/js/a.js"));
    request.headers[name] = "Mine/2";
    ASSERT_FALSE(load(*session, request).error);
    auto seen = dev->requests().forPath("/MyApp/js/a.js");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("User-Agent"), "Mine/2") << name;
    EXPECT_EQ(seen[0].header("tidewell-device-uuid"), "DEV-1") << name;
    EXPECT_EQ(seen[0].header("X-Extra"), "e") << name;
    size_t userAgents = 0;
    // Counting every key that equals User-Agent in any case proves that the configuration's value
    // was not sent beside the request's own.
    for (const auto& [key, value] : seen[0].headers) userAgents += strcasecmp(key.c_str(), "User-Agent") == 0;
    EXPECT_EQ(userAgents, 1u) << name;
  }
}

TEST_F(URLSessionTest, MethodsAndBodiesReachTheServer) {
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  struct Case {
    std::string method;
    std::string body;
  };
  for (const Case& item :
       {Case{"POST", R"([{"m":1}])"}, Case{"PUT", "put-body"}, Case{"DELETE", ""}, Case{"PATCH", "patch"}}) {
    dev->requests().clear();
    URLRequest request = get(dev.url("/MyApp/moduleservices/log"));
    request.method = item.method;
    request.body = item.body;
    request.headers["Content-Type"] = "application/json";
    LoadResult result = load(*session, request);
    ASSERT_FALSE(result.error) << item.method;
    auto seen = dev->requests().forPath("/MyApp/moduleservices/log");
    ASSERT_EQ(seen.size(), 1u) << item.method;
    EXPECT_EQ(seen[0].method, item.method);
    EXPECT_EQ(seen[0].body, item.body);
    // The log endpoint accepts only POST, and the other methods get 405. That is still a response,
    // and the method and body are checked as the server recorded them.
    EXPECT_EQ(result.response->statusCode, item.method == "POST" ? 200 : 405);
  }
}

TEST_F(URLSessionTest, RepeatedResponseHeadersAreKept) {
  DevFault fault;
  fault.headers = {{"Set-Cookie", "a=1; Path=/"},
                   {"Set-Cookie", "b=2, with comma; Path=/"},
                   {"X-Multi", "1"},
                   {"X-Multi", "2"}};
  dev->faults().set("/MyApp/js/a.js", fault);
  // An ephemeral session keeps the response's cookies out of the shared store.
  auto session = URLSession::create(URLSessionConfiguration::ephemeralConfiguration());
  LoadResult result = load(*session, get(dev.url("/MyApp/js/a.js")));
  ASSERT_TRUE(result.response);
  // Set-Cookie values are joined with newlines because a value may itself contain a comma, as b=2
  // does. Other repeated fields are joined with ", ". The lowercase lookup finds the field sent as
  // Set-Cookie.
  EXPECT_EQ(result.response->headers.at("set-cookie"), "a=1; Path=/\nb=2, with comma; Path=/");
  EXPECT_EQ(result.response->headers.at("X-Multi"), "1, 2");
}

TEST_F(URLSessionTest, CookiesOfAResponseGoBackToThatHostOnly) {
  DevFault setsCookie;
  setsCookie.headers = {{"Set-Cookie", "sid=abc; Path=/; Secure; HttpOnly"}};
  dev->faults().set("/MyApp/login", setsCookie);
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  // The login response stores sid for app.test. Secure is accepted because the dev server speaks
  // https.
  load(*session, get(dev.url("/MyApp/login")));
  load(*session, get(dev.url("/MyApp/js/a.js")));
  // This request goes to the same server under another host name, which must not receive
  // app.test's cookie.
  load(*session, get(dev.url("/MyApp/js/a.js", "other.test")));

  auto seen = dev->requests().forPath("/MyApp/js/a.js");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].host(), "app.test");
  EXPECT_EQ(seen[0].header("Cookie"), "sid=abc");
  EXPECT_EQ(seen[1].host(), "other.test");
  EXPECT_FALSE(seen[1].header("Cookie"));
  auto stored = CookieStore::shared().allCookies();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].domain, "app.test");
  EXPECT_TRUE(stored[0].httpOnly);

  // An ephemeral session keeps its cookies to itself.
  setsCookie.headers = {{"Set-Cookie", "eph=1; Path=/"}};
  dev->faults().set("/MyApp/login", setsCookie);
  auto ephemeral = URLSession::create(URLSessionConfiguration::ephemeralConfiguration());
  load(*ephemeral, get(dev.url("/MyApp/login")));
  dev->requests().clear();
  load(*ephemeral, get(dev.url("/MyApp/js/a.js")));
  EXPECT_EQ(dev->requests().forPath("/MyApp/js/a.js").at(0).header("Cookie"), "eph=1");
  // The ephemeral session's cookie never reaches the shared store, which still holds only sid.
  EXPECT_EQ(CookieStore::shared().allCookies().size(), 1u);
}

TEST_F(URLSessionTest, ARequestWaitingForAConnectionGetsTheCookiesStoredMeanwhile) {
  DevFault setsCookie;
  setsCookie.headers = {{"Set-Cookie", "sid=late; Path=/"}};
  dev->faults().set("/MyApp/login", setsCookie);
  auto configuration = URLSessionConfiguration::defaultConfiguration();
  // With one connection per host, a.js must wait until the login has finished. Its Cookie field
  // therefore has to be built when it is sent, not when the task started.
  configuration.maxConnectionsPerHost = 1;
  auto session = URLSession::create(configuration);
  auto login = startData(*session, get(dev.url("/MyApp/login")));
  auto next = startData(*session, get(dev.url("/MyApp/js/a.js")));  // queued behind the login
  waitFor(login);
  waitFor(next);
  auto seen = dev->requests().forPath("/MyApp/js/a.js");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Cookie"), "sid=late");
}

TEST_F(URLSessionTest, RedirectToAnotherHostIsFollowedWithThatHostsCookies) {
  std::string target = dev.url(version->versionedPath("js/a.js"), "other.test");
  DevFault redirect = DevFault::redirect(target);
  redirect.headers.emplace_back("Set-Cookie", "hop=1; Path=/");
  dev->faults().set("/MyApp/old", redirect);
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  URLRequest request = get(dev.url("/MyApp/old"));
  // Authorization is set so the test can check that it is not carried to another host.
  request.headers["Authorization"] = "Bearer secret";
  LoadResult result = load(*session, request);
  ASSERT_FALSE(result.error) << result.error->description;
  EXPECT_EQ(result.response->statusCode, 200);
  EXPECT_EQ(result.response->url, target);
  EXPECT_EQ(result.body, "abc");
  auto seen = dev->requests().forPath("/MyApp/js/a.js");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host(), "other.test");
  EXPECT_FALSE(seen[0].header("Cookie"));  // hop=1 belongs to app.test
  EXPECT_FALSE(seen[0].header("Authorization"));
  // The Set-Cookie field on the redirect response itself is stored for app.test.
  EXPECT_EQ(CookieStore::shared().cookiesForURL(dev.url("/MyApp/")).size(), 1u);

  // 303 turns a POST into a GET without its body.
  dev->faults().set("/MyApp/form", DevFault::redirect("/MyApp/js/a.js", 303));
  dev->requests().clear();
  URLRequest post = get(dev.url("/MyApp/form"));
  post.method = "POST";
  post.body = "x=1";
  LoadResult after = load(*session, post);
  EXPECT_EQ(after.body, "abc");
  auto followed = dev->requests().forPath("/MyApp/js/a.js");
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_EQ(followed[0].method, "GET");
  // After the 303 the follow-up is a GET with an empty body.
  EXPECT_EQ(followed[0].body, "");
}

TEST_F(URLSessionTest, ARedirectOutOfTheOriginDropsEveryHeaderSetForThatOrigin) {
  auto configuration = URLSessionConfiguration::defaultConfiguration();
  configuration.additionalHeaders = {{"User-Agent", "Tidewell/1"}, {"tidewell-device-uuid", "DEV-1"}};
  auto session = URLSession::create(configuration);
  const std::string target = version->versionedPath("js/a.js");
  // Another port is another origin too: the first hop's server answers on a port of its own.
  httplib::Server otherPort;
  // Every request to this server is redirected to the target on other.test.
  otherPort.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", dev.url(target, "other.test"));
  });
  otherPort.set_keep_alive_max_count(1);  // no connection left for stop() to wait out
  // Binding to any port lets the third case build its first-hop URL from the chosen number.
  int port = otherPort.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { otherPort.listen_after_bind(); });

  struct Case {
    const char* name;
    std::string firstHop;  // answers with a redirect
    std::string host;      // where the redirected request arrives
    bool keepsOriginHeaders;
  };
  dev->faults().set("/MyApp/same", DevFault::redirect(target));
  dev->faults().set("/MyApp/away", DevFault::redirect(dev.url(target, "other.test")));
  // Only the first case stays on app.test. In the third case the first hop is plain http on its
  // own port, so its headers go to that server, and the hop on to other.test leaves that origin.
  const std::vector<Case> cases = {
      {"same origin", dev.url("/MyApp/same"), "app.test", true},
      {"other host", dev.url("/MyApp/away"), "other.test", false},
      // A plain-http first hop (its own origin) sends its headers there, not to the next host.
      {"other scheme and port", "http://127.0.0.1:" + std::to_string(port) + "/start", "other.test", false},
  };
  for (const Case& c : cases) {
    dev->requests().clear();
    URLRequest request = get(c.firstHop);
    request.headers = {
        {"api-key", "secret-key"}, {"Authorization", "Bearer t"}, {"X-Trace", "7"}, {"Accept", "text/plain"}};
    LoadResult result = load(*session, request);
    ASSERT_FALSE(result.error) << c.name << ": " << result.error->description;
    EXPECT_EQ(result.body, "abc") << c.name;
    auto seen = dev->requests().forPath("/MyApp/js/a.js");
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].host(), c.host) << c.name;
    // Both the request's own headers and the configuration's device uuid count as set for the
    // origin, and are dropped when the redirect leaves it.
    for (const char* name : {"api-key", "Authorization", "X-Trace", "tidewell-device-uuid"}) {
      EXPECT_EQ(seen[0].header(name).has_value(), c.keepsOriginHeaders) << c.name << ": " << name;
    }
    // What only describes the request goes on.
    EXPECT_EQ(seen[0].header("Accept"), "text/plain") << c.name;
    // User-Agent comes from the configuration and still goes on, unlike the device uuid.
    EXPECT_EQ(seen[0].header("User-Agent"), "Tidewell/1") << c.name;
  }
  // The server is stopped before the thread is joined, because listen_after_bind returns only
  // after stop.
  otherPort.stop();
  serving.join();
}

TEST_F(URLSessionTest, NoRedirectIsFollowedFromHttpsToPlainHttp) {
  httplib::Server plain;
  int plainRequests = 0;
  plain.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
    ++plainRequests;
    response.set_content("plain", "text/plain");
  });
  int port = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { plain.listen_after_bind(); });
  dev->faults().set("/MyApp/downgrade",
                    DevFault::redirect("http://127.0.0.1:" + std::to_string(port) + "/x"));
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  LoadResult result = load(*session, get(dev.url("/MyApp/downgrade")));
  // The server is stopped and its thread joined before the assertions, since an ASSERT that
  // returns early would leave the thread joinable when it is destroyed.
  plain.stop();
  serving.join();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, URLError::RedirectRefused);
  EXPECT_NE(result.error->description.find("plain http"), std::string::npos) << result.error->description;
  // The plain server saw no request, so the redirect was refused before any connection was made.
  EXPECT_EQ(plainRequests, 0);
}

TEST_F(URLSessionTest, ASameOriginRequestFollowsRedirectsWithinItsOriginOnly) {
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  const std::string target = version->versionedPath("js/a.js");
  dev->faults().set("/MyApp/same", DevFault::redirect(target));
  dev->faults().set("/MyApp/away", DevFault::redirect(dev.url(target, "other.test")));

  URLRequest same = get(dev.url("/MyApp/same"));
  // SameOrigin allows a redirect only when it stays within the first request's origin.
  same.redirects = URLRequest::Redirects::SameOrigin;
  LoadResult followed = load(*session, same);
  ASSERT_FALSE(followed.error) << followed.error->description;
  EXPECT_EQ(followed.response->url, dev.url(target));
  EXPECT_EQ(followed.body, "abc");

  dev->requests().clear();
  URLRequest away = get(dev.url("/MyApp/away"));
  away.redirects = URLRequest::Redirects::SameOrigin;
  LoadResult refused = load(*session, away);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, URLError::RedirectRefused);
  // The error description names the refused target, and the next check confirms that nothing was
  // fetched from it.
  EXPECT_NE(refused.error->description.find(dev.url(target, "other.test")), std::string::npos)
      << refused.error->description;
  EXPECT_TRUE(dev->requests().forPath("/MyApp/js/a.js").empty());
}

TEST_F(URLSessionTest, ADataTaskKeepsABodyUpToItsLimitStreamAndDownloadTasksTakeAnySize) {
  auto configuration = URLSessionConfiguration::defaultConfiguration();
  // The limit is 100 * 1024 = 102400 bytes, which is the number the error description must
  // contain.
  configuration.maximumDataTaskBodySize = 100 * 1024;
  auto session = URLSession::create(configuration);
  const std::string big = dev.url(version->versionedPath("big.bin"));
  // A body without an announced length is cut off when it passes the limit.
  httplib::Server chunked;
  chunked.Get(".*", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream",
                                          [](size_t offset, httplib::DataSink& sink) {
                                            // Pieces of 10 KiB are written until the offset
                                            // reaches 300 KiB, so 30 pieces in all with no length
                                            // announced up front.
                                            if (offset >= 300 * 1024) {
                                              sink.done();
                                              return true;
                                            }
                                            std::string piece(10 * 1024, 'c');
                                            return sink.write(piece.data(), piece.size());
                                          });
  });
  chunked.set_keep_alive_max_count(1);
  int port = chunked.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { chunked.listen_after_bind(); });

  // The body is too long in both cases: the dev server announces its length, and the chunked
  // server does not.
  for (const std::string& url : {big, "http://127.0.0.1:" + std::to_string(port) + "/stream"}) {
    LoadResult tooLong = load(*session, get(url));
    ASSERT_TRUE(tooLong.error) << url;
    EXPECT_EQ(tooLong.error->code, URLError::DataLengthExceedsMaximum) << url;
    EXPECT_NE(tooLong.error->description.find("102400"), std::string::npos) << tooLong.error->description;
    // On this error none of the body is handed over.
    EXPECT_TRUE(tooLong.body.empty());
  }
  chunked.stop();
  serving.join();
  // After the refused loads the same session still loads a small file.
  EXPECT_EQ(load(*session, get(dev.url(version->versionedPath("js/a.js")))).body, "abc");
  // A download task is not bound by maximumDataTaskBodySize and gets all 300 KiB.
  EXPECT_EQ(waitFor(startDownload(*session, get(big))).body.size(), 300u * 1024);

  // A stream task hands the body on in pieces, after the head and before the end.
  std::promise<void> ended;
  std::mutex mutex;
  std::vector<std::string> events;
  size_t received = 0;
  URLSession::StreamHandlers handlers;
  handlers.response = [&](const HTTPURLResponse& response) {
    std::lock_guard lock(mutex);
    events.push_back("response " + std::to_string(response.statusCode));
  };
  handlers.data = [&](std::string_view data) {
    std::lock_guard lock(mutex);
    // Consecutive data calls are recorded as one "data" event, so the number of pieces does not
    // matter but their order relative to the head and the end does.
    if (events.back() != "data") events.push_back("data");
    received += data.size();
  };
  handlers.completion = [&](std::optional<URLError> error) {
    {
      std::lock_guard lock(mutex);
      events.push_back(error ? "error " + error->description : "end");
    }
    // The promise is fulfilled after the lock is released, so the waiting test thread can take the
    // lock at once.
    ended.set_value();
  };
  session->streamTask(get(big), std::move(handlers))->resume();
  ASSERT_EQ(ended.get_future().wait_for(kCompletionBound), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(events, (std::vector<std::string>{"response 200", "data", "end"}));
  EXPECT_EQ(received, 300u * 1024);
}

TEST_F(URLSessionTest, EndlessRedirectsEndWithAnError) {
  dev->faults().set("/MyApp/loop", DevFault::redirect("/MyApp/loop"));
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  LoadResult result = load(*session, get(dev.url("/MyApp/loop")));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, URLError::HTTPTooManyRedirects);
}

TEST_F(URLSessionTest, DownloadTaskStreamsToATemporaryFileRemovedAfterTheCompletion) {
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  LoadResult result = waitFor(startDownload(*session, get(dev.url("/MyApp/big.bin"))));
  ASSERT_FALSE(result.error) << result.error->description;
  EXPECT_TRUE(result.onDelegateQueue);
  EXPECT_TRUE(result.locationExisted);
  EXPECT_EQ(result.body, std::string(300 * 1024, 'b'));
  session->delegateQueue().sync([] {});  // the completion has returned
  // The temporary file is gone once the completion has returned.
  EXPECT_FALSE(std::filesystem::exists(result.location));

  // A completion that moves the file keeps it.
  std::filesystem::path kept = dev.folder().path() / "kept.js";
  std::promise<void> done;
  session
      ->downloadTask(get(dev.url("/MyApp/js/a.js")),
                     [&](const std::filesystem::path& location, auto, auto error) {
                       EXPECT_FALSE(error);
                       // Renaming the file inside the completion takes it out of the session's
                       // reach, so it is kept.
                       std::filesystem::rename(location, kept);
                       done.set_value();
                     })
      ->resume();
  ASSERT_EQ(done.get_future().wait_for(kCompletionBound), std::future_status::ready);
  EXPECT_EQ(dev.folder().read("kept.js"), "abc");

  // A failed download gives no file.
  dev->faults().set("/MyApp/big.bin", DevFault::truncated(1000));
  LoadResult failed = waitFor(startDownload(*session, get(dev.url("/MyApp/big.bin"))));
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, URLError::NetworkConnectionLost);
  EXPECT_TRUE(failed.location.empty());
}

TEST_F(URLSessionTest, ADownloadIsReceivedInTheGivenFolderAndShownToItsObserverAsItIsWritten) {
  const std::filesystem::path inbox = dev.folder().path() / "inbox";
  std::filesystem::create_directories(inbox);
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  // The redirect makes the first hop's body something the observer must be told to throw away.
  dev->faults().set("/MyApp/moved", DevFault::redirect("/MyApp/big.bin"));
  std::mutex mutex;
  std::string observed;
  int discarded = 0;
  URLSession::DownloadOptions options;
  options.directory = inbox;
  options.observeBody = [&](std::string_view bytes) {
    std::lock_guard lock(mutex);
    observed.append(bytes);
  };
  // Clearing here means observed ends up holding only the final hop's body.
  options.discardBody = [&] {
    std::lock_guard lock(mutex);
    observed.clear();
    ++discarded;
  };
  std::promise<std::filesystem::path> done;
  session
      ->downloadTask(get(dev.url("/MyApp/moved")), options,
                     [&](const std::filesystem::path& location, auto response, auto error) {
                       EXPECT_FALSE(error);
                       EXPECT_EQ(response->statusCode, 200);
                       std::lock_guard lock(mutex);
                       // Everything the observer saw was written before the completion runs.
                       EXPECT_EQ(observed, std::string(300 * 1024, 'b'));
                       done.set_value(location);
                     })
      ->resume();
  auto location = done.get_future();
  ASSERT_EQ(location.wait_for(kCompletionBound), std::future_status::ready);
  // The file was written into the given folder, not into a temporary folder of the session's own.
  EXPECT_EQ(location.get().parent_path(), inbox);
  EXPECT_GE(discarded, 1) << "the redirect's hop starts the body again";
  session->delegateQueue().sync([] {});
  // Once the queue has drained the folder is empty, so the session removed its file after the
  // completion.
  EXPECT_TRUE(std::filesystem::is_empty(inbox)) << "the file is removed once the completion returned";
}

TEST_F(URLSessionTest, BadInputAndBrokenServersGiveClearErrors) {
  dev->faults().set("/MyApp/dropped", DevFault::dropped());
  dev->faults().set("/MyApp/big.bin", DevFault::truncated(100));
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  struct Case {
    std::string url;
    long code;
  };
  const Case cases[] = {
      {"https://exa mple.com/", URLError::BadURL},
      {"https://", URLError::BadURL},
      {"not a url", URLError::UnsupportedURL},
      {"ftp://localhost/file", URLError::UnsupportedURL},
      {"tidewell://app.test/MyApp/", URLError::UnsupportedURL},
      // A name no resolver accepts fails locally, without asking a DNS server.
      {"https://-x-.invalid/", URLError::CannotFindHost},
      {"https://127.0.0.1:1/", URLError::CannotConnectToHost},
      {dev.url("/MyApp/dropped"), URLError::NetworkConnectionLost},
      {dev.url("/MyApp/big.bin"), URLError::NetworkConnectionLost},
  };
  for (const Case& item : cases) {
    LoadResult result = load(*session, get(item.url));
    ASSERT_TRUE(result.error) << item.url;
    EXPECT_EQ(result.error->code, item.code) << item.url << ": " << result.error->description;
    EXPECT_EQ(result.error->domain, URLError::kURLErrorDomain);
    EXPECT_FALSE(result.error->description.empty());
    // No failure may come with a response or any part of a body.
    EXPECT_FALSE(result.response) << item.url;
    EXPECT_TRUE(result.body.empty()) << item.url;
  }
}

TEST_F(URLSessionTest, ABodyLongerThanAnnouncedIsCutAtTheAnnouncedLength) {
  // The oversized fault is applied to one request only, so the second load gets the file
  // unchanged.
  dev->faults().set("/MyApp/js/a.js", DevFault::oversized(500).only(1));
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  LoadResult result = load(*session, get(dev.url("/MyApp/js/a.js")));
  ASSERT_FALSE(result.error);
  // The body is cut at the announced three bytes.
  EXPECT_EQ(result.body, "abc");
  // The surplus never leaks into the next response on the same session.
  LoadResult next = load(*session, get(dev.url("/MyApp/js/a.js")));
  ASSERT_FALSE(next.error) << next.error->description;
  EXPECT_EQ(next.body, "abc");
}

TEST_F(URLSessionTest, AServerThatSpeaksNoTLSIsASecureConnectionFailure) {
  httplib::Server plain;
  plain.Get(".*", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("x", "text/plain");
  });
  int port = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { plain.listen_after_bind(); });
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  // An https URL pointed at a server that only speaks plain http fails during the TLS handshake.
  LoadResult result = load(*session, get("https://127.0.0.1:" + std::to_string(port) + "/"));
  // The server is stopped and joined before the assertions, for the same reason as in the
  // downgrade test.
  plain.stop();
  serving.join();
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, URLError::SecureConnectionFailed) << result.error->description;
}

TEST_F(URLSessionTest, AServerNotTrustedIsRefused) {
  // Without an extra CA file the dev server's certificate is not trusted.
  NetworkSettings::setExtraCAFile(std::nullopt);
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  LoadResult result = load(*session, get(dev.url("/MyApp/js/a.js")));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, URLError::ServerCertificateUntrusted) << result.error->description;
  // The request never reached the server's handlers, so the refusal happened during the handshake.
  EXPECT_TRUE(dev->requests().all().empty());
}

TEST_F(URLSessionTest, AnExtraCAOtherThanTheServersDoesNotMakeItTrusted) {
  // This authority issues for stranger.test, not for the dev server, so trusting it changes
  // nothing.
  DevCertificateAuthority stranger(dev.folder().path() / "stranger", {"stranger.test"});
  NetworkSettings::setExtraCAFile(stranger.caFile());
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  LoadResult result = load(*session, get(dev.url("/MyApp/js/a.js")));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, URLError::ServerCertificateUntrusted) << result.error->description;
  EXPECT_TRUE(dev->requests().all().empty());
}

TEST_F(URLSessionTest, CancelEndsATaskOnceWithTheCancelledCode) {
  dev->faults().set("/MyApp/slow", DevFault::delayed(5min));
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  std::shared_ptr<URLSessionTask> task;
  auto result = startData(*session, get(dev.url("/MyApp/slow")), &task);
  // Cancelling only once the server holds the request means the task is cancelled while it is
  // running.
  waitForRequests("/MyApp/slow", 1);
  EXPECT_EQ(task->state(), URLSessionTask::State::Running);
  EXPECT_EQ(session->allTasks().size(), 1u);
  task->cancel();
  // The second cancel must be a no-op.
  task->cancel();
  LoadResult cancelled = waitFor(result);
  ASSERT_TRUE(cancelled.error);
  EXPECT_EQ(cancelled.error->code, URLError::Cancelled);
  EXPECT_EQ(task->state(), URLSessionTask::State::Completed);
  // The delayed handler is released so the server is not kept busy by the cancelled request.
  dev->releaseDelayed();
  // The session goes on with other work (a second completion would have thrown in the promise).
  EXPECT_EQ(load(*session, get(dev.url("/MyApp/js/a.js"))).body, "abc");
  // Finished tasks leave the session's task list.
  EXPECT_TRUE(session->allTasks().empty());

  // A task cancelled before it was resumed never reaches the server.
  dev->requests().clear();
  std::promise<URLError> never;
  auto suspended = session->dataTask(get(dev.url("/MyApp/js/a.js")),
                                     [&](std::string, auto, auto error) { never.set_value(*error); });
  suspended->setTaskDescription("suspended one");
  EXPECT_EQ(suspended->taskDescription(), "suspended one");
  suspended->cancel();
  // Resuming after a cancel does not start the request, so the completion reports Cancelled and
  // the server sees nothing.
  suspended->resume();
  auto error = never.get_future();
  ASSERT_EQ(error.wait_for(kCompletionBound), std::future_status::ready);
  EXPECT_EQ(error.get().code, URLError::Cancelled);
  EXPECT_TRUE(dev->requests().all().empty());
}

TEST_F(URLSessionTest, InvalidateAndCancelEndsEveryTask) {
  dev->faults().set("/MyApp/slow", DevFault::delayed(5min));
  auto session = URLSession::create(URLSessionConfiguration::defaultConfiguration());
  auto first = startData(*session, get(dev.url("/MyApp/slow")));
  auto second = startData(*session, get(dev.url("/MyApp/slow")));
  waitForRequests("/MyApp/slow", 2);
  session->invalidateAndCancel();
  EXPECT_EQ(waitFor(first).error->code, URLError::Cancelled);
  EXPECT_EQ(waitFor(second).error->code, URLError::Cancelled);
  // Once invalidated, the session cancels new loads too.
  EXPECT_EQ(load(*session, get(dev.url("/MyApp/js/a.js"))).error->code, URLError::Cancelled);
  dev->releaseDelayed();
}

TEST_F(URLSessionTest, TimeOutsAreMeasuredOnTheSessionClock) {
  auto clock = std::make_shared<ManualClock>();
  auto configuration = URLSessionConfiguration::defaultConfiguration();
  // With a ManualClock, a timeout can fire only when the test advances the clock.
  configuration.clock = clock;
  configuration.timeoutIntervalForRequest = 60;
  configuration.timeoutIntervalForResource = 600;
  auto session = URLSession::create(configuration);
  dev->faults().set("/MyApp/slow", DevFault::delayed(5min));

  struct Case {
    std::optional<double> requestTimeout;
    Duration advance;
    std::string why;
  };
  // The configuration's time without progress, a request's own, and the whole-load limit.
  for (const Case& item : {Case{std::nullopt, 61s, "nothing was received for 60 seconds"},
                           Case{1.5, 2s, "nothing was received for 1.5 seconds"},
                           Case{1000.0, 601s, "the whole load took too long"}}) {
    dev->requests().clear();
    URLRequest request = get(dev.url("/MyApp/slow"));
    request.timeoutInterval = item.requestTimeout;
    auto result = startData(*session, request);
    waitForRequests("/MyApp/slow", 1);
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);  // not before the clock moves
    clock->advance(item.advance);
    LoadResult timedOut = waitFor(result);
    ASSERT_TRUE(timedOut.error);
    EXPECT_EQ(timedOut.error->code, URLError::TimedOut);
    EXPECT_NE(timedOut.error->description.find(item.why), std::string::npos) << timedOut.error->description;
  }
  dev->releaseDelayed();
}

TEST_F(URLSessionTest, AStreamWaitsForItsReaderWithoutTimingOutAndGoesOnAsItReads) {
  auto clock = std::make_shared<ManualClock>();
  auto configuration = URLSessionConfiguration::defaultConfiguration();
  configuration.clock = clock;
  configuration.timeoutIntervalForRequest = 10;
  auto session = URLSession::create(configuration);
  // The generated body is 1 GiB, far more than the test ever reads, so the load ends only by the
  // cancel at the end.
  dev->faults().set("/MyApp/huge", DevFault::generated(uint64_t{1} << 30));

  constexpr size_t kLimit = 1 << 20;
  std::atomic<size_t> received{0};
  std::atomic<bool> ended{false};
  URLSession::StreamHandlers handlers;
  handlers.data = [&](std::string_view data) { received += data.size(); };
  handlers.completion = [&](std::optional<URLError>) { ended = true; };
  // The stream pauses once 1 MiB has been handed over but not yet reported as read.
  handlers.maxUnreadBytes = kLimit;
  auto task = session->streamTask(get(dev.url("/MyApp/huge")), std::move(handlers));
  task->resume();
  // Polls until received reaches bytes, the stream ends or kCompletionBound passes, and reports
  // whether bytes were reached.
  const auto reach = [&](size_t bytes) {
    const auto until = std::chrono::steady_clock::now() + kCompletionBound;
    while (received < bytes && !ended && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return received >= bytes;
  };
  ASSERT_TRUE(reach(kLimit));
  // Nothing read: the load stops a piece past the limit, and its time without progress stands still.
  std::this_thread::sleep_for(300ms);
  // Moving the clock 60 seconds, well past the 10-second request timeout, must not end a stream
  // that is paused for its reader.
  clock->advance(60s);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(ended);
  const size_t held = received;
  // The load may overshoot the limit by one piece; up to 256 KiB over is allowed.
  EXPECT_LE(held, kLimit + 256 * 1024);

  // Read down to half the limit: the load goes on, and stops again a limit later.
  size_t read = 0;
  const auto readUpTo = [&](size_t total) {
    // didReadStreamedBytes takes the bytes read since the last call, not a running total.
    task->didReadStreamedBytes(total - read);
    read = total;
  };
  // Reading up to held - 512 KiB leaves 512 KiB unread. The load can then go on until the unread
  // amount is back at 1 MiB, which is at held + 512 KiB.
  readUpTo(held - kLimit / 2);
  ASSERT_TRUE(reach(held + kLimit / 2));
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(received.load(), held + kLimit / 2 + 256 * 1024);
  EXPECT_FALSE(ended);

  // A reader that keeps up: the answer flows on.
  const size_t goal = received + 8 * kLimit;
  std::thread reader([&] {
    while (!ended && read < goal) {
      const size_t now = received;
      if (now > read) readUpTo(now);
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(reach(goal));
  reader.join();
  // Cancelling stops the rest of the 1 GiB body from loading.
  task->cancel();
}

TEST_F(URLSessionTest, MaxConnectionsPerHostIsHonoured) {
  for (int limit : {1, 2}) {
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    configuration.maxConnectionsPerHost = limit;
    auto session = URLSession::create(configuration);
    // Each answer is delayed 40 ms, so the six requests overlap and press against the limit.
    dev->faults().set("/MyApp/js/a.js", DevFault::delayed(40ms));
    dev->resetConcurrencyCounters();
    std::vector<std::shared_future<LoadResult>> results;
    for (int i = 0; i < 6; ++i) results.push_back(startData(*session, get(dev.url("/MyApp/js/a.js"))));
    for (auto& result : results) EXPECT_EQ(waitFor(result).body, "abc");
    // A peak exactly equal to the limit shows that the limit was both reached and never exceeded.
    EXPECT_EQ(dev->maxConcurrentRequests(), limit);
    // Connections of the session before may still be closing on the server's side.
    if (limit == 1) {
      EXPECT_EQ(dev->maxOpenConnections(), 1);
    }
  }
}

}  // namespace
}  // namespace tw
