/*
 * Checks that protocol classes registered on a session answer matching requests in place of the
 * network. CannedProtocolClass matches a request by a substring of its URL, and the protocols it
 * creates answer, fail or hang as its mode says. Each protocol counts its starts and stops on its
 * class, where the test thread reads them. Sessions are built through the fixture's sessionWith,
 * which adds a device header so that tests can see what a protocol receives. Each test gets a
 * fresh in-memory shared cookie store, which is cleared afterwards.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/net/CookieStore.h"
#include "tests/platform/net/URLSessionTestSupport.h"
#include "tests/test_util/TestDevServer.h"

namespace tw {
namespace {

// Answers every request whose URL contains marker with a canned body, or fails it, or never
// answers (until stopped).
class CannedProtocolClass final : public URLProtocolClass {
 public:
  // Answer sends a 200 text/plain body. Fail sends only an error. Hang sends nothing, so the task
  // stays open until it is cancelled.
  enum class Mode { Answer, Fail, Hang };

  CannedProtocolClass(std::string name, std::string marker, Mode mode = Mode::Answer)
      : name_(std::move(name)), marker_(std::move(marker)), mode_(mode) {}

  std::string name() const override { return name_; }
  bool canInitWithRequest(const URLRequest& request) const override {
    // The marker may appear anywhere in the URL, including in the host or query.
    return request.url.find(marker_) != std::string::npos;
  }
  std::unique_ptr<URLProtocol> create(const URLRequest& request,
                                      std::shared_ptr<URLProtocolClient> client) const override {
    // Each protocol keeps a reference to this class, so the class must outlive its loads. The
    // tests hold it through a shared_ptr for the whole test.
    return std::make_unique<Canned>(request, std::move(client), *this);
  }

  // These counters are atomic because protocols update them on session threads while the test
  // thread polls them.
  mutable std::atomic<int> started{0};
  mutable std::atomic<int> stopped{0};
  // This is written in startLoading and read by the test only after the load has finished.
  mutable std::string seenDeviceHeader;

 private:
  class Canned final : public URLProtocol {
   public:
    Canned(const URLRequest& request, std::shared_ptr<URLProtocolClient> client,
           const CannedProtocolClass& owner)
        : URLProtocol(request, std::move(client)), owner_(owner) {}
    void startLoading() override {
      ++owner_.started;
      auto device = request().headers.find("tidewell-device-uuid");
      if (device != request().headers.end()) owner_.seenDeviceHeader = device->second;
      // Hang returns without telling the client anything, which leaves cancel as the only way to
      // end the task.
      if (owner_.mode_ == Mode::Hang) return;
      if (owner_.mode_ == Mode::Fail) {
        // No response comes before the error, so the load result has an error and no response.
        client().didFailWithError(URLError::make(URLError::ResourceUnavailable, "not here"));
        return;
      }
      HTTPURLResponse response;
      response.url = request().url;
      response.statusCode = 200;
      response.headers = {{"Content-Type", "text/plain"}};
      client().didReceiveResponse(response);
      client().didLoadData("from ");
      client().didLoadData(owner_.name_);
      client().didFinishLoading();
      // This data arrives after the finish. The body the tests expect, "from <name>", shows that
      // the client drops it.
      client().didLoadData("ignored after the end");
    }
    void stopLoading() override { ++owner_.stopped; }

   private:
    const CannedProtocolClass& owner_;
  };

  std::string name_;
  std::string marker_;
  Mode mode_;
};

class URLProtocolTest : public ::testing::Test {
 protected:
  // A fresh in-memory store keeps cookies from one test away from the next.
  void SetUp() override { CookieStore::setShared(CookieStore::makeInMemory()); }
  void TearDown() override { CookieStore::setShared(nullptr); }

  std::shared_ptr<URLSession> sessionWith(std::vector<std::shared_ptr<const URLProtocolClass>> classes) {
    auto configuration = URLSessionConfiguration::defaultConfiguration();
    // This header is added by the configuration, not by the request, so a protocol that records it
    // shows that the configuration's headers reach protocols too.
    configuration.additionalHeaders = {{"tidewell-device-uuid", "DEV-9"}};
    configuration.protocolClasses = std::move(classes);
    return URLSession::create(configuration);
  }

  TestDevServer dev;
};

TEST_F(URLProtocolTest, TheFirstProtocolThatTakesARequestAnswersItInsteadOfTheNetwork) {
  auto first = std::make_shared<CannedProtocolClass>("first", "/canned/");
  auto second = std::make_shared<CannedProtocolClass>("second", "/canned/");
  auto session = sessionWith({first, second});

  LoadResult result = load(*session, get(dev.url("/MyApp/canned/page.html")));
  ASSERT_FALSE(result.error) << result.error->description;
  EXPECT_EQ(result.body, "from first");
  EXPECT_EQ(result.response->statusCode, 200);
  EXPECT_EQ(result.response->mimeType(), "text/plain");
  EXPECT_TRUE(result.onDelegateQueue);
  EXPECT_EQ(first->started, 1);
  EXPECT_EQ(second->started, 0);
  EXPECT_EQ(first->seenDeviceHeader, "DEV-9");  // protocols see the configuration's headers
  // The dev server recorded no request, so the network was never used.
  EXPECT_TRUE(dev->requests().all().empty());

  // In the other order the other one answers; a request neither takes goes to the network.
  auto reversed = sessionWith({second, first});
  EXPECT_EQ(load(*reversed, get(dev.url("/MyApp/canned/page.html"))).body, "from second");
  // This path does not contain /canned/, so neither class takes it and the request goes to the dev
  // server.
  LoadResult network = load(*reversed, get(dev.url("/MyApp/moduleservices/ping")));
  EXPECT_EQ(network.response->statusCode, 200);
  // Exactly one request reached the server: the ping, not any of the canned loads.
  EXPECT_EQ(dev->requests().all().size(), 1u);
}

TEST_F(URLProtocolTest, AProtocolCanAnswerADownloadOrFail) {
  auto answering = std::make_shared<CannedProtocolClass>("answering", "/canned/");
  auto failing =
      std::make_shared<CannedProtocolClass>("failing", "/broken/", CannedProtocolClass::Mode::Fail);
  auto session = sessionWith({answering, failing});

  LoadResult download = waitFor(startDownload(*session, get("tidewell://app.test/MyApp/canned/a.js")));
  ASSERT_FALSE(download.error) << download.error->description;
  EXPECT_TRUE(download.locationExisted);
  EXPECT_EQ(download.body, "from answering");

  LoadResult failed = load(*session, get(dev.url("/MyApp/broken/x")));
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, URLError::ResourceUnavailable);
  // The failing protocol sent no response, so the result carries only the error.
  EXPECT_FALSE(failed.response);
}

TEST_F(URLProtocolTest, CancellingStopsTheProtocol) {
  auto hanging =
      std::make_shared<CannedProtocolClass>("hanging", "/canned/", CannedProtocolClass::Mode::Hang);
  auto session = sessionWith({hanging});
  std::shared_ptr<URLSessionTask> task;
  auto result = startData(*session, get(dev.url("/MyApp/canned/x")), &task);
  while (hanging->started == 0) std::this_thread::yield();
  task->cancel();
  LoadResult cancelled = waitFor(result);
  ASSERT_TRUE(cancelled.error);
  EXPECT_EQ(cancelled.error->code, URLError::Cancelled);
  // stopLoading runs on the session's queue after the completion was queued.
  session->delegateQueue().sync([] {});
  // One stop for one cancel, counted only once the queue has drained.
  EXPECT_EQ(hanging->stopped, 1);
}

}  // namespace
}  // namespace tw
