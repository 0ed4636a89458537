/*
 * Checks DocumentCookies, a URL scheme handler that answers page scripts' cookie reads and writes
 * at one endpoint under the app's origin and passes every other request to the inner handler it
 * wraps. The document URL named in the query maps to an https URL on the server, and its cookies
 * are read from and written to the shared CookieStore. Answers are JSON carrying cookie, expires
 * and changeCount, plus refused when a write is turned down. Requests that are not a POST from the
 * app's origin, or that name a document outside it, get an error status and neither change the
 * store nor reach the inner handler. SetUp installs a fresh in-memory store before each test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/Json.h"
#include "platform/container/DocumentCookies.h"
#include "platform/net/CookieStore.h"

namespace tw {
namespace {

constexpr const char* kAppOrigin = "tidewell://app.test:8443";
constexpr const char* kEndpoint = "tidewell://app.test:8443/.tidewell/cookies";
// The document URL percent-encoded as a query value: the app's page a.html with its own query and
// fragment.
constexpr const char* kDocument = "tidewell%3A%2F%2Fapp.test%3A8443%2FApp%2Fpages%2Fa.html%3Fq%3D1%23top";

// A task answered in one piece, as the endpoint answers.
class AnsweredTask final : public URLSchemeTask {
 public:
  // Records the whole response in public fields so a test can read status, headers and body once
  // the handler returns; a failure is recorded only as finished. The Origin header is set only
  // when an origin is given, so requests without one can be tested.
  AnsweredTask(std::string url, std::string method, std::optional<std::string> origin) {
    request_.url = std::move(url);
    request_.method = std::move(method);
    if (origin) request_.headers["Origin"] = *origin;
  }

  const URLRequest& request() const override { return request_; }
  void didReceiveResponse(const HTTPURLResponse& head) override { response = head; }
  void didReceiveData(std::string_view data) override { body += data; }
  void didFinish() override { finished = true; }
  void didFailWithError(const URLError&) override { finished = true; }

  int status() const { return response ? response->statusCode : 0; }
  Json json() const { return Json::parse(body, nullptr, false); }

  std::optional<HTTPURLResponse> response;
  std::string body;
  bool finished = false;

 private:
  URLRequest request_;
};

// Records the URL of each task started or stopped on it, showing which requests DocumentCookies
// passed through.
class InnerHandler final : public URLSchemeHandler {
 public:
  void startURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) override {
    started.push_back(task->request().url);
  }
  void stopURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) override {
    stopped.push_back(task->request().url);
  }
  std::vector<std::string> started;
  std::vector<std::string> stopped;
};

class DocumentCookiesTest : public ::testing::Test {
 protected:
  void SetUp() override { CookieStore::setShared(CookieStore::makeInMemory()); }

  // Builds a task for the endpoint URL plus query, by default a POST from the app's origin, and
  // runs it through DocumentCookies. The tests read its status right after this returns, so the
  // task is expected to be answered by then.
  std::shared_ptr<AnsweredTask> send(const std::string& query, const std::string& method = "POST",
                                     std::optional<std::string> origin = kAppOrigin,
                                     const std::string& endpoint = kEndpoint) {
    auto task = std::make_shared<AnsweredTask>(endpoint + query, method, std::move(origin));
    cookies.startURLSchemeTask(task);
    return task;
  }

  std::shared_ptr<InnerHandler> inner = std::make_shared<InnerHandler>();
  DocumentCookies cookies{kAppOrigin, inner};
};

TEST_F(DocumentCookiesTest, APageReadsAndWritesTheCookiesOfTheAppServersOrigin) {
  CookieStore& store = CookieStore::shared();
  // Two cookies are stored for the server as if from a response, one per Set-Cookie line. secret
  // is HttpOnly.
  store.setCookiesFromResponseHeaders({{"Set-Cookie", "sid=s1; Path=/\nsecret=s2; Path=/; HttpOnly"}},
                                      "https://app.test:8443/App/login");

  auto read = send(std::string("?url=") + kDocument);
  ASSERT_EQ(read->status(), 200) << read->body;
  EXPECT_TRUE(read->finished);
  EXPECT_EQ(read->response->headers["Content-Type"], "application/json");
  EXPECT_EQ(read->response->headers["Cache-Control"], "no-store");
  // Only sid appears, because the HttpOnly secret is left out of what the page reads. expires is
  // -1 here but positive after a write with max-age.
  EXPECT_EQ(read->json()["cookie"], "sid=s1");
  EXPECT_EQ(read->json()["expires"], -1);

  // What the page writes is the server origin's cookie, sent with the shell's next request there.
  auto write =
      send(std::string("?url=") + kDocument + "&set=theme%3Ddark%3B%20path%3D%2FApp%3B%20max-age%3D60");
  ASSERT_EQ(write->status(), 200) << write->body;
  EXPECT_EQ(write->json()["cookie"], "theme=dark; sid=s1");
  EXPECT_GT(write->json()["expires"].get<int64_t>(), 0);
  EXPECT_EQ(write->json()["changeCount"], store.changeCount());
  EXPECT_FALSE(write->json().contains("refused"));
  // The shell's own request header includes the HttpOnly secret that the page's read left out.
  EXPECT_EQ(store.requestHeaderFieldsForURL("https://app.test:8443/App/x")["Cookie"],
            "theme=dark; sid=s1; secret=s2");

  // A write using the HttpOnly cookie's name is refused with a reason, and the page's view stays
  // as it was.
  auto refused = send(std::string("?url=") + kDocument + "&set=secret%3Dmine%3B%20path%3D%2F");
  EXPECT_EQ(refused->json()["cookie"], "theme=dark; sid=s1");
  EXPECT_EQ(refused->json()["refused"], "a page script cannot replace the HttpOnly cookie \"secret\"");
  // None of these requests was passed on to the inner handler.
  EXPECT_TRUE(inner->started.empty());
}

TEST_F(DocumentCookiesTest, OnlyTheAppsOwnPagesAreAnsweredAndNothingReachesTheServer) {
  // Every case tries to set stolen=1, so the store must stay empty and no answer may echo the
  // name.
  const std::string document = std::string("?url=") + kDocument + "&set=stolen%3D1";
  struct Case {
    const char* what;
    std::string query;
    std::string method;
    std::optional<std::string> origin;
    std::string endpoint;
    int status;
  };
  // Each case breaks one rule. A GET gives 405. A missing, foreign, sandboxed ("null"), other-port
  // or other-host Origin gives 403. A missing, foreign or 9000-character document gives 400.
  const Case cases[] = {
      {"a GET", document, "GET", kAppOrigin, kEndpoint, 405},
      {"no Origin", document, "POST", std::nullopt, kEndpoint, 403},
      {"another origin", document, "POST", "https://evil.test", kEndpoint, 403},
      {"a sandboxed frame", document, "POST", "null", kEndpoint, 403},
      {"another port", document, "POST", "tidewell://app.test:9443", kEndpoint, 403},
      {"another host", document, "POST", "tidewell://evil.test", "tidewell://evil.test/.tidewell/cookies",
       403},
      {"no document", "?set=stolen%3D1", "POST", kAppOrigin, kEndpoint, 400},
      {"a document elsewhere", "?url=https%3A%2F%2Fevil.test%2F&set=stolen%3D1", "POST", kAppOrigin,
       kEndpoint, 400},
      {"an overlong document",
       "?url=tidewell%3A%2F%2Fapp.test%3A8443%2F" + std::string(9000, 'a') + "&set=s%3D1", "POST", kAppOrigin,
       kEndpoint, 400},
  };
  for (const Case& item : cases) {
    auto task = send(item.query, item.method, item.origin, item.endpoint);
    EXPECT_EQ(task->status(), item.status) << item.what;
    EXPECT_TRUE(task->finished) << item.what;
    EXPECT_EQ(task->body.find("stolen"), std::string::npos) << item.what;
  }
  EXPECT_TRUE(CookieStore::shared().allCookies().empty());
  EXPECT_TRUE(inner->started.empty());
}

// A path that only begins with the endpoint's path is not the endpoint, so that POST goes through
// as well. Stops are forwarded too, and DocumentCookies gives the page task no response.
TEST_F(DocumentCookiesTest, EveryOtherRequestGoesToTheSchemesOwnHandler) {
  auto page = std::make_shared<AnsweredTask>("tidewell://app.test:8443/App/index.html", "GET", std::nullopt);
  auto near =
      std::make_shared<AnsweredTask>("tidewell://app.test:8443/.tidewell/cookies/x", "POST", kAppOrigin);
  cookies.startURLSchemeTask(page);
  cookies.startURLSchemeTask(near);
  cookies.stopURLSchemeTask(page);
  EXPECT_EQ(inner->started, (std::vector<std::string>{page->request().url, near->request().url}));
  EXPECT_EQ(inner->stopped, (std::vector<std::string>{page->request().url}));
  EXPECT_FALSE(page->response);
}

TEST_F(DocumentCookiesTest, ADocumentHasTheCookiesOfItsPathOnTheServer) {
  // The cookie URL keeps the document's path, drops the query and fragment, switches to https and
  // lowercases the host. A document without the app's port, under another scheme, or about:blank
  // has no cookie URL.
  EXPECT_EQ(cookies.cookieURLFor("tidewell://app.test:8443/App/a.html?x=1#y"),
            "https://app.test:8443/App/a.html");
  EXPECT_EQ(cookies.cookieURLFor("tidewell://APP.test:8443"), "https://app.test:8443/");
  EXPECT_EQ(cookies.cookieURLFor("tidewell://app.test/App/"), std::nullopt);
  EXPECT_EQ(cookies.cookieURLFor("https://app.test:8443/App/"), std::nullopt);
  EXPECT_EQ(cookies.cookieURLFor("about:blank"), std::nullopt);
}

}  // namespace
}  // namespace tw
