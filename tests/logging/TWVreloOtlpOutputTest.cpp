/*
 * Drives the OTLP log output through a real logger, log store and local test server on a virtual
 * clock, and checks what reaches the wire: the API key fetched and cached in user defaults,
 * retries and drops by status code, collector endpoints with their own headers, gzip bodies and
 * the two payload shapes. The fixture builds one logger that holds one TWVreloOtlpOutput. Tests
 * post records, then flushAndWait moves the virtual clock to the next timer and waits for one
 * try-write notification, so each call covers one write attempt together with any key renewal
 * inside it. build can be called again to remake the output with changed options on the same store
 * and defaults.
 */
#include <gtest/gtest.h>

#include <any>
#include <map>
#include <thread>

#include "device/TWApplicationInfo.h"
#include "device/TWDeviceInfo.h"
#include "logging/TWOTLPApiKeyManager.h"
#include "logging/TWVreloFilter.h"
#include "logging/TWVreloOtlpOutput.h"
#include "logging/pipeline/VRLBufferedOutputNotifications.h"
#include "platform/UserDefaults.h"
#include "tests/logging/LoggingTestSupport.h"
#include "tests/logging/otlp/OtlpLogsDecoder.h"
#include "tests/test_util/FakeDeviceFacts.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw {
namespace {

// Paths the test server records requests under: the log posts, and the settings request the output
// makes each time it has to fetch an API key.
constexpr const char* kLogsPath = "/LogApp/v1/logs";
constexpr const char* kSettingsPath = "/LogApp/moduleservices/clientsettingsinfo";
// The user-defaults entry where the key manager caches the fetched API key; tests seed it either
// to skip the fetch or to plant a stale key.
constexpr const char* kKey = "com.Tidewell.TWLogger.ApiKey";

// Scans an OTLP JSON attribute list, an array of {key, value} objects, and returns a pointer to
// the value of the first entry whose key matches, or nullptr when no entry does.
const Json* attribute(const Json& attributes, const std::string& key) {
  for (const Json& entry : attributes) {
    if (entry["key"] == key) {
      return &entry["value"];
    }
  }
  return nullptr;
}

// server_ and store_ are declared before hostname_ and defaults_, whose initializers read them;
// C++ constructs members in declaration order, not in the order of the initializer list.
class TWVreloOtlpOutputTest : public ::testing::Test {
 protected:
  // The two version strings become service.version "2.0 (200)" in the payload; the same
  // applicationInfo_, deviceInfo_ and manager_ go into every build, so a rebuilt output still
  // finds the key cached in defaults_.
  TWVreloOtlpOutputTest()
      : hostname_("app.test:" + std::to_string(server_->port())), defaults_(store_.path() / "defaults.json") {
    ShellPreferences preferences;
    preferences.set("CFBundleShortVersionString", "2.0");
    preferences.set("CFBundleVersion", "200");
    applicationInfo_ = std::make_shared<TWApplicationInfo>(preferences);
    deviceInfo_ =
        std::make_shared<TWDeviceInfo>(std::make_shared<FakeDeviceFacts>(), nullptr, applicationInfo_);
    manager_ = std::make_shared<TWOTLPApiKeyManager>(hostname_, "LogApp", defaults_,
                                                     URLSessionConfigurationSource());
    build();
  }

  // The output on the test's store; adjust sets more (endpoint, format, compression, bounds).
  void build(const std::function<void(TWVreloOtlpOutputOptions&)>& adjust = {}) {
    // Teardown runs in reverse of set-up: the counter watching the old output goes first, then the
    // pointer, then the logger that owns the output, so the old logger is gone before the new one
    // opens logs.db.
    tries_.reset();
    output_ = nullptr;
    logger_.reset();
    TWVreloOtlpOutputOptions options;
    options.applicationUrl = "LogApp";
    options.hostname = hostname_;
    options.applicationKey = "app-key";
    options.environmentKey = "env-key";
    options.tenantKey = "tenant-key";
    options.userAgent = "TidewellTest/1.0";
    options.applicationInfo = applicationInfo_;
    options.deviceInfo = deviceInfo_;
    options.apiKeyManager = manager_;
    // adjust runs after the defaults are filled in, so it can override any of them, such as
    // endpointUrl, payloadFormat or headers.
    if (adjust) adjust(options);
    VRLLoggerConfiguration configuration;
    configuration.logStore = std::make_unique<VRLLogStore>(store_.path() / "logs.db");
    configuration.filterSettings.push_back(
        VRLFilterSetting::initWithFilter<TWVreloFilter>("twlogger.**", deviceInfo_, true));
    configuration.outputSettings.push_back(
        VRLOutputSetting::initWithOutput<TWVreloOtlpOutput>("twlogger.server.1", std::move(options)));
    logger_ = std::make_unique<VRLLogger>(std::move(configuration));
    // The configuration holds one output, so the first entry of outputs() is the one just added; a
    // dynamic_cast to a reference throws std::bad_cast if it has another type.
    output_ = &dynamic_cast<TWVreloOtlpOutput&>(*logger_->outputs().begin()->second);
    // Counts the output's try-write-chunk notifications; flushAndWait waits on this count, which
    // grows by one per write attempt whatever its outcome.
    tries_ = std::make_unique<testing::NotificationCounter>(VRLBufferedOutputDidTryWriteChunkNotification,
                                                            output_);
  }

  // Record i carries the prefix followed by i, so log(3) posts otlp0, otlp1 and otlp2 in that
  // order.
  void log(int count, const std::string& prefix = "otlp") {
    for (int i = 0; i < count; ++i) {
      logger_->postLog(testing::infoRecord(prefix + std::to_string(i)), "twlogger.server.1");
    }
  }

  // Logs still held in the store for this output: 0 after a delivered or dropped chunk, unchanged
  // after a failed write, as the tests below check.
  size_t storedCount() { return testing::storedCount(main_, logger_->logStore(), *output_); }

  // Seconds from the virtual now to the earliest pending timer, or -1 when no timer is pending;
  // tests compare it with an expected retry delay.
  double nextTimerIn() {
    const auto next = main_.loop().nextTimerDeadline();
    return next ? std::chrono::duration<double>(*next - main_.loop().clock().now()).count() : -1;
  }

  // Fires the next timer (flush or retry) and waits for the write's outcome and what it does to
  // the store.
  void flushAndWait() {
    // Taking the count before advancing makes the wait end on this attempt's notification, not on
    // one counted earlier.
    const int before = tries_->count();
    const auto next = main_.loop().nextTimerDeadline();
    // On failure ASSERT_TRUE returns from this helper only, not from the test that called it.
    ASSERT_TRUE(next.has_value());
    // Advancing exactly to the earliest deadline fires that timer, the flush or a retry, without
    // reaching timers due later.
    main_.loop().advance(*next - main_.loop().clock().now());
    main_.runUntil([&] { return tries_->count() > before; }, "the write");
    // Called for its side effect: its store round trip lets the removal or requeue that follows
    // the write finish before the test looks.
    storedCount();
  }

  testing::MainLoopFixture main_;
  TempFileLocations locations_;
  TestDevServer server_;
  TempDir store_;
  std::string hostname_;
  UserDefaults defaults_;
  std::shared_ptr<TWApplicationInfo> applicationInfo_;
  std::shared_ptr<TWDeviceInfo> deviceInfo_;
  std::shared_ptr<TWOTLPApiKeyManager> manager_;
  std::unique_ptr<VRLLogger> logger_;
  TWVreloOtlpOutput* output_ = nullptr;
  std::unique_ptr<testing::NotificationCounter> tries_;
};

// build never sets these, so they are the output's own values: chunks of 100 logs, a 15-second
// flush interval and two retries.
TEST_F(TWVreloOtlpOutputTest, FixedBufferSettings) {
  EXPECT_EQ(output_->logLimit(), 100u);
  EXPECT_EQ(output_->flushInterval(), 15);
  EXPECT_EQ(output_->maxRetryCount(), 2u);
}

// No key is cached in defaults_ yet, so the first write fetches one from the settings path, sends
// it as the api-key header and caches it under kKey. Because build leaves payloadFormat unset, the
// body has the instrumentationLibraryLogs shape.
TEST_F(TWVreloOtlpOutputTest, TheFirstWriteFetchesAKeyAndPostsAnOtlpPayload) {
  log(3);
  flushAndWait();
  ASSERT_EQ(server_->requests().forPath(kSettingsPath).size(), 1u);
  const auto posts = server_->requests().forPath(kLogsPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("api-key"), server_->loggerApiKey());
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_EQ(defaults_.stringForKey(kKey), server_->loggerApiKey());

  const Json payload = Json::parse(posts[0].body);
  const Json& resourceLog = payload["resourceLogs"][0];
  const Json& resource = resourceLog["resource"]["attributes"];
  EXPECT_EQ(resourceLog["resource"]["droppedAttributesCount"], 0);
  EXPECT_EQ(*attribute(resource, "service.name"), (Json{{"stringValue", "LogApp"}}));
  EXPECT_EQ(*attribute(resource, "service.version"), (Json{{"stringValue", "2.0 (200)"}}));
  EXPECT_EQ(*attribute(resource, "http.user_agent"), (Json{{"stringValue", "TidewellTest/1.0"}}));
  EXPECT_EQ(*attribute(resource, "device.model.identifier"),
            (Json{{"stringValue", "Tidewell Test Machine"}}));
  EXPECT_EQ(*attribute(resource, "tidewell.otel.access.type"), (Json{{"intValue", 3}}));
  EXPECT_EQ(*attribute(resource, "tidewell.tenant.key"), (Json{{"stringValue", "tenant-key"}}));
  // Eleven resource attributes in all, of which only six are checked by value.
  EXPECT_EQ(resource.size(), 11u);
  const Json& library = resourceLog["instrumentationLibraryLogs"][0];
  EXPECT_EQ(library["instrumentationLibrary"]["version"], "6.1.1");
  ASSERT_EQ(library["logs"].size(), 3u);
  EXPECT_EQ(library["logs"][2]["body"]["stringValue"], "otlp2");
  // An info record from infoRecord goes out with severityText general.
  EXPECT_EQ(library["logs"][0]["severityText"], "general");
}

// The cached key is valid, but the server answers 401 once: the output fetches a key once and
// resends the very same body, and both posts come from a single flush.
TEST_F(TWVreloOtlpOutputTest, ACachedKeyAnswered401IsRenewedOnceAndTheSamePayloadSentAgain) {
  defaults_.setString(kKey, server_->loggerApiKey());
  server_->faults().set(kLogsPath, DevFault::withStatus(401).only(1));
  log(2);
  flushAndWait();
  const auto posts = server_->requests().forPath(kLogsPath);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, posts[1].body);
  EXPECT_EQ(server_->requests().forPath(kSettingsPath).size(), 1u);
  EXPECT_EQ(defaults_.stringForKey(kKey), server_->loggerApiKey());
}

// The stale key gets a 403, a key is fetched, and that new key also gets a 403, so the write fails
// after two posts and the cache is emptied. The retry fetches yet another key, the third post gets
// through, and the settings path has seen two requests.
TEST_F(TWVreloOtlpOutputTest, AStaleKeyIsReplacedAndANewKeyRejectedFailsAfterTwoRequests) {
  defaults_.setString(kKey, "stale-key");  // the server answers a wrong key with 403
  server_->faults().set(kLogsPath, DevFault::withStatus(403).only(2));
  log(1);
  flushAndWait();
  EXPECT_EQ(server_->requests().forPath(kLogsPath).size(), 2u);
  EXPECT_FALSE(defaults_.stringForKey(kKey).has_value());  // the rejected new key is discarded
  // The base rule retries the chunk two seconds later, with a fresh key, and it goes.
  flushAndWait();
  EXPECT_EQ(server_->requests().forPath(kLogsPath).size(), 3u);
  EXPECT_EQ(server_->requests().forPath(kSettingsPath).size(), 2u);
}

// A 500 fails the write without touching the key: one post, no settings request, and the cached
// key stays.
TEST_F(TWVreloOtlpOutputTest, AServerErrorFailsTheWriteAndKeepsTheKey) {
  defaults_.setString(kKey, server_->loggerApiKey());
  server_->faults().set(kLogsPath, DevFault::withStatus(500).only(1));
  log(1);
  flushAndWait();
  EXPECT_EQ(server_->requests().forPath(kLogsPath).size(), 1u);
  EXPECT_EQ(defaults_.stringForKey(kKey), server_->loggerApiKey());
  EXPECT_EQ(server_->requests().forPath(kSettingsPath).size(), 0u);
}

// A Retry-After of 2 or 7 seconds sets the next timer to that many seconds; a 502 without the
// header falls back to 2 seconds. Each case clears the recorded requests and rebuilds the output,
// while the key stays cached in defaults_.
TEST_F(TWVreloOtlpOutputTest, ARetryableAnswerIsTriedAgainAfterItsRetryAfter) {
  defaults_.setString(kKey, server_->loggerApiKey());
  struct Case {
    DevFault fault;
    double wait;
  };
  const Case cases[] = {
      {DevFault::retryAfter(503, "2"), 2},
      {DevFault::retryAfter(429, "7"), 7},
      {DevFault::withStatus(502), 2},  // no Retry-After: the first step of the back-off
  };
  for (const Case& item : cases) {
    server_->requests().clear();
    server_->faults().set(kLogsPath, DevFault(item.fault).only(1));
    build();
    log(2);
    flushAndWait();
    ASSERT_EQ(server_->requests().forPath(kLogsPath).size(), 1u) << *item.fault.status;
    // The 429 case expects 7, which shows that Retry-After wins over the 2-second back-off step.
    EXPECT_EQ(nextTimerIn(), item.wait) << *item.fault.status;
    flushAndWait();
    const auto posts = server_->requests().forPath(kLogsPath);
    ASSERT_EQ(posts.size(), 2u) << *item.fault.status;
    EXPECT_EQ(posts[1].body, posts[0].body);
    // The retried body equals the first one and, once it is accepted, the store is empty.
    EXPECT_EQ(storedCount(), 0u) << *item.fault.status;
  }
}

// A 400 drops the chunk: its three logs leave the store without being sent again, and stderr
// reports how many were dropped. An hour of virtual time then passes with the loop run to idle,
// and still no second post appears.
TEST_F(TWVreloOtlpOutputTest, A400DropsTheChunkOnceAndNothingIsRetried) {
  defaults_.setString(kKey, server_->loggerApiKey());
  server_->faults().set(kLogsPath, DevFault::withStatus(400).only(1));
  log(3);
  ::testing::internal::CaptureStderr();
  flushAndWait();
  // Waits for the store to empty as well, not only for the try notification.
  main_.runUntil([&] { return storedCount() == 0; }, "the dropped chunk");
  main_.loop().advance(std::chrono::hours(1));
  main_.loop().runUntilIdle();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(server_->requests().forPath(kLogsPath).size(), 1u);
  EXPECT_NE(said.find("Dropped 3 logs the server refused"), std::string::npos) << said;
}

// This fault has no only(n), so every post gets a 404; after the third answer sending stops, the
// later logs are stored but not posted even an hour on, and all 3 + 2 = 5 stay in the store.
TEST_F(TWVreloOtlpOutputTest, A404StopsSendingAfterThreeAnswersAndKeepsTheLogs) {
  defaults_.setString(kKey, server_->loggerApiKey());
  server_->faults().set(kLogsPath, DevFault::withStatus(404));
  log(3);
  flushAndWait();
  flushAndWait();
  flushAndWait();
  EXPECT_TRUE(output_->sendingStopped());
  log(2, "later");
  main_.loop().advance(std::chrono::hours(1));
  main_.loop().runUntilIdle();
  EXPECT_EQ(server_->requests().forPath(kLogsPath).size(), 3u);
  EXPECT_EQ(storedCount(), 5u);
}

// The app server's key is for the app server: a collector never gets it, not even once it answers
// 401; its own credential comes from OtlpHeaders, which the app server in turn never gets.
TEST_F(TWVreloOtlpOutputTest, ACollectorGetsItsOwnHeadersAndNeverTheServersKey) {
  defaults_.setString(kKey, server_->loggerApiKey());
  // With endpointUrl set, the output posts to that URL and apiKeyUse is Never, although a valid
  // key sits in defaults_. The headers text has blanks around its items and a %20 that must be
  // decoded, as the Authorization check below shows; the current format puts records under
  // scopeLogs.
  build([&](TWVreloOtlpOutputOptions& options) {
    options.endpointUrl = server_.url("/v1/logs");
    options.payloadFormat = "current";
    options.headers = " Authorization=Bearer%20collector-token , X-Scope-OrgID=shop";
  });
  EXPECT_EQ(output_->buildUrl(), server_.url("/v1/logs"));
  EXPECT_EQ(output_->apiKeyUse(), TWVreloOtlpOutput::ApiKeyUse::Never);
  log(2);
  flushAndWait();
  auto posts = server_->requests().forPath("/v1/logs");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer collector-token");
  EXPECT_EQ(posts[0].header("X-Scope-OrgID"), "shop");
  EXPECT_TRUE(Json::parse(posts[0].body)["resourceLogs"][0].contains("scopeLogs"));

  // A 401 is a failed write, tried again later with the same headers; no key is fetched or sent.
  server_->faults().set("/v1/logs", DevFault::withStatus(401).only(1));
  // Two flushes: the attempt that gets the 401 and its retry, posts 1 and 2 with equal bodies
  // after post 0 from the first part.
  log(1, "asked");
  flushAndWait();
  flushAndWait();
  posts = server_->requests().forPath("/v1/logs");
  ASSERT_EQ(posts.size(), 3u);
  for (const auto& post : posts) {
    EXPECT_FALSE(post.header("api-key").has_value());
    EXPECT_EQ(post.header("Authorization"), "Bearer collector-token");
  }
  EXPECT_EQ(posts[2].body, posts[1].body);
  EXPECT_TRUE(server_->requests().forPath(kSettingsPath).empty());
  EXPECT_EQ(storedCount(), 0u);

  // Without an endpoint of its own the headers go nowhere: not to the app server.
  server_->requests().clear();
  build(
      [](TWVreloOtlpOutputOptions& options) { options.headers = "Authorization=Bearer%20collector-token"; });
  log(1);
  flushAndWait();
  posts = server_->requests().forPath(kLogsPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("api-key"), server_->loggerApiKey());
  EXPECT_FALSE(posts[0].header("Authorization").has_value());
}

TEST_F(TWVreloOtlpOutputTest, OtlpHeadersAreReadAsExportersWriteThemAndRefusedWholeWhenAnyItemIsBad) {
  // One input shows the parsing: items split on commas, blanks around names and around '='
  // trimmed, percent escapes decoded (%2C to a comma, %20 to a space), the empty items left by
  // ",," skipped, and only the first '=' splits, so the trailing == stays in the value.
  const auto read = TWVreloOtlpOutput::collectorHeaders("api-key=a%2Cb,Authorization = Basic%20dXNlcg==,,");
  ASSERT_TRUE(read.isOk()) << read.status().message();
  EXPECT_EQ(read.value(), (HTTPHeaders{{"api-key", "a,b"}, {"Authorization", "Basic dXNlcg=="}}));
  // An empty string is not an error; it gives no headers.
  EXPECT_TRUE(TWVreloOtlpOutput::collectorHeaders("").value().empty());

  // Each bad text must be refused with a message holding the reason: an item without '=', an empty
  // name or one containing a space, a value that decodes to CR LF or holds an escape byte, and
  // content-type, which the output sets itself.
  const std::pair<const char*, const char*> refused[] = {
      {"Authorization", "no \"=\""},
      {"=secret", "no header name"},
      {"Bad Name=secret", "no header name"},
      {"X-Token=a%0D%0AHost: evil", "X-Token holds a control character"},
      {"X-Token=a\x1b[2Jb", "X-Token holds a control character"},
      {"content-type=text/plain", "content-type is a header the output sets itself"},
  };
  for (const auto& [text, reason] : refused) {
    const auto result = TWVreloOtlpOutput::collectorHeaders(text);
    ASSERT_FALSE(result.isOk()) << text;
    EXPECT_NE(result.status().message().find(reason), std::string::npos) << result.status().message();
    // The reason never repeats a value: it may be a secret.
    EXPECT_EQ(result.status().message().find("secret"), std::string::npos) << result.status().message();
  }
}

// Accepted are https to any host, and http only when the host is loopback: 127.x.y.z, localhost or
// [::1]. Refused are hosts that merely begin with 127. or localhost, the userinfo form whose host
// after '@' is collector.example, an IPv4-mapped IPv6 address, other schemes and text that is no
// URL.
TEST_F(TWVreloOtlpOutputTest, EndpointsOtherThanHttpsOrHttpToThisMachineAreRefused) {
  const std::pair<std::string, bool> cases[] = {
      {"https://collector.example:4318/v1/logs", true},
      {"http://127.0.0.1:4318/v1/logs", true},
      {"http://127.10.20.30:4318/v1/logs", true},
      {"http://localhost:4318/v1/logs", true},
      {"http://[::1]:4318/v1/logs", true},
      {"http://collector.example:4318/v1/logs", false},  // the logs would cross a network in clear
      {"http://127.collector.example:4318/v1/logs", false},
      {"http://127.0.0.1.collector.example/v1/logs", false},
      {"http://localhost.collector.example/v1/logs", false},
      {"http://127.0.0.1@collector.example/v1/logs", false},
      {"http://[::ffff:10.0.0.1]/v1/logs", false},
      {"ftp://collector.example/v1/logs", false},
      {"not a url", false},
  };
  for (const auto& [url, accepted] : cases) {
    EXPECT_EQ(TWVreloOtlpOutput::checkedEndpointUrl(url).has_value(), accepted) << url;
  }
  // A refused endpoint does not fail the build: the output falls back to the app server URL made
  // from hostname_ and applicationUrl, and sends the API key Always.
  build([](TWVreloOtlpOutputOptions& options) {
    options.endpointUrl = "http://127.collector.example/v1/logs";
  });
  EXPECT_EQ(output_->buildUrl(), "https://" + hostname_ + "/LogApp/v1/logs");
  EXPECT_EQ(output_->apiKeyUse(), TWVreloOtlpOutput::ApiKeyUse::Always);
}

// The same ten records are sent with and without gzip, and Content-Encoding appears only for gzip.
// The body is parsed as JSON in both runs, so the request the test server records for gzip is
// already decompressed.
TEST_F(TWVreloOtlpOutputTest, GzipBodiesDecodeToTheSameRecords) {
  defaults_.setString(kKey, server_->loggerApiKey());
  for (const std::string compression : {"none", "gzip"}) {
    server_->requests().clear();
    build([&](TWVreloOtlpOutputOptions& options) {
      options.compression = compression;
      options.payloadFormat = "current";
    });
    log(10, "record ");
    flushAndWait();
    const auto posts = server_->requests().forPath(kLogsPath);
    ASSERT_EQ(posts.size(), 1u) << compression;
    EXPECT_EQ(posts[0].header("Content-Encoding").has_value(), compression == "gzip");
    const Json records = Json::parse(posts[0].body)["resourceLogs"][0]["scopeLogs"][0]["logRecords"];
    ASSERT_EQ(records.size(), 10u) << compression;
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i]["body"]["stringValue"], "record " + std::to_string(i)) << compression;
    }
  }
}

// Three 503s come first, then 20000 waiting logs must all arrive in order, each exactly once.
TEST_F(TWVreloOtlpOutputTest, TwentyThousandWaitingLogsAreAllDeliveredInOrderOnceTheServerIsBack) {
  defaults_.setString(kKey, server_->loggerApiKey());
  server_->faults().set(kLogsPath, DevFault::withStatus(503).only(3));
  // With maxLogs at 30000 the store has room for all 20000, so none is dropped for space.
  build([](TWVreloOtlpOutputOptions& options) { options.storeLimits.maxLogs = 30000; });  // room for them all
  log(20000, "drain ");
  // Virtual time runs on whenever nothing else is ready; chunks follow each other without it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  // Done only when nothing waits anywhere: no buffered logs, no chunk being sent and an empty
  // store.
  while (!(output_->buffer().empty() && !output_->chunkInFlight() && storedCount() == 0)) {
    main_.loop().runUntilIdle();
    // When a timer is pending, the clock jumps straight to it; otherwise the thread sleeps a
    // millisecond of real time and looks again.
    if (const auto next = main_.loop().nextTimerDeadline()) {
      main_.loop().advance(*next - main_.loop().clock().now());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "still stored: " << storedCount();
  }
  const auto posts = server_->requests().forPath(kLogsPath);
  ASSERT_GT(posts.size(), 3u);
  std::vector<std::string> delivered;
  for (size_t i = 3; i < posts.size(); ++i) {  // the first three were answered 503
    const Json body = Json::parse(posts[i].body);
    for (const Json& record : body["resourceLogs"][0]["instrumentationLibraryLogs"][0]["logs"]) {
      delivered.push_back(record["body"]["stringValue"]);
    }
  }
  ASSERT_EQ(delivered.size(), 20000u);
  for (size_t i = 0; i < delivered.size(); ++i) {
    ASSERT_EQ(delivered[i], "drain " + std::to_string(i)) << "out of order or repeated at " << i;
  }
  // 20000 logs in chunks of 100 make 200 posts after the three refused ones, 203 in all, so no
  // chunk was sent twice.
  EXPECT_EQ(posts.size(), 3u + 200u);  // chunks of 100, each sent once after the server came back
}

// Five records are sent once per format. The current body is decoded with the OpenTelemetry
// protobuf definitions; the legacy body decodes too, but yields no record.
TEST_F(TWVreloOtlpOutputTest, TheCurrentBodyDecodesWithTheOfficialDefinitionsAndTheLegacyOneGivesNoRecord) {
  defaults_.setString(kKey, server_->loggerApiKey());
  // Builds a TWLog whose timestamp is the same second with millis added after .100, so record i is
  // i milliseconds after the first.
  const auto record = [](std::string message, TWLogLevel level, std::optional<Json> attributes,
                         std::optional<std::string> stack, std::optional<std::string> name,
                         std::optional<std::string> traceId, std::optional<std::string> spanId, int millis) {
    return TWLog::initLogWithMessage(std::move(message), std::string("Test"), level, std::move(attributes),
                                     std::move(stack), std::move(name), std::move(traceId), std::move(spanId),
                                     "2026-03-01T10:00:00." + std::to_string(100 + millis) + "Z");
  };
  const std::vector<TWLog> records = {
      record("first", TWLogLevel::Info, Json{{"text", "t"}, {"flag", true}, {"count", 3}, {"ratio", 2.5}},
             std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0),
      record("second", TWLogLevel::Warning, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
             std::nullopt, 1),
      record("third", TWLogLevel::Error, std::nullopt, std::string("at main()"), std::nullopt, std::nullopt,
             std::nullopt, 2),
      record("fourth", TWLogLevel::Fatal, std::nullopt, std::nullopt, std::string("Checkout"),
             std::string("5B8EFFF798038103D269B633813FC60C"), std::string("EEE19B7EC3C1B174"), 3),
      record("fifth", TWLogLevel::Info, std::nullopt, std::nullopt, std::nullopt, std::string("not-a-trace"),
             std::nullopt, 4),
  };

  for (const std::string format : {"current", "legacy"}) {
    server_->requests().clear();
    build([&](TWVreloOtlpOutputOptions& options) { options.payloadFormat = format; });
    for (const TWLog& log : records) {
      logger_->postLog(log, "twlogger.server.1");
    }
    flushAndWait();
    const auto posts = server_->requests().forPath(kLogsPath);
    ASSERT_EQ(posts.size(), 1u) << format;

    testing::OtlpLogsRequest request;
    std::string error;
    ASSERT_TRUE(testing::decodeOtlpLogs(posts[0].body, request, error)) << format << ": " << error;
    if (format == "legacy") {
      // What a current receiver makes of the legacy shape: a valid request with no record.
      EXPECT_EQ(testing::countLogRecords(request), 0);
      continue;
    }
    ASSERT_EQ(testing::countLogRecords(request), 5);
    const auto& resource = request.resource_logs(0).resource();
    bool sawAccessType = false;
    for (const auto& attribute : resource.attributes()) {
      if (attribute.key() == "tidewell.otel.access.type") {
        EXPECT_EQ(attribute.value().int_value(), 3);
        sawAccessType = true;
      }
    }
    EXPECT_TRUE(sawAccessType);
    EXPECT_EQ(resource.attributes_size(), 11);
    const auto& scope = request.resource_logs(0).scope_logs(0);
    EXPECT_EQ(scope.scope().name(), TWVreloOtlpOutput::kInstrumentationLibraryName);
    // OpenTelemetry severity numbers for Info, Warning, Error, Fatal and Info again, the levels of
    // the five records.
    const int severities[] = {9, 13, 17, 21, 9};
    for (int i = 0; i < 5; ++i) {
      const auto& decoded = scope.log_records(i);
      EXPECT_EQ(decoded.body().string_value(), records[static_cast<size_t>(i)].message) << i;
      EXPECT_EQ(static_cast<int>(decoded.severity_number()), severities[i]) << i;
      EXPECT_EQ(decoded.time_unix_nano(), static_cast<uint64_t>(records[static_cast<size_t>(i)].timeUnixNano))
          << i;
      // Times step by 1,000,000 ns, one millisecond per record, from the first record's time.
      EXPECT_EQ(decoded.time_unix_nano(), 1772359200100000000ULL + static_cast<uint64_t>(i) * 1000000) << i;
      // The records give no observed time, so only a non-zero value is required.
      EXPECT_GT(decoded.observed_time_unix_nano(), 0u) << i;
    }
    std::map<std::string, const opentelemetry::proto::common::v1::AnyValue*> first;
    for (const auto& attribute : scope.log_records(0).attributes()) {
      first[attribute.key()] = &attribute.value();
    }
    ASSERT_EQ(first.size(), 5u);  // the four given and the visibility
    EXPECT_EQ(first["text"]->string_value(), "t");
    EXPECT_TRUE(first["flag"]->bool_value());
    EXPECT_EQ(first["count"]->int_value(), 3);
    EXPECT_EQ(first["ratio"]->double_value(), 2.5);
    EXPECT_EQ(first["tidewell.otel.access.visibility"]->int_value(), 2);
    bool sawStack = false;
    for (const auto& attribute : scope.log_records(2).attributes()) {
      sawStack = sawStack || (attribute.key() == "exception.stacktrace" &&
                              attribute.value().string_value() == "at main()");
    }
    EXPECT_TRUE(sawStack);
    // The fourth record carries an event name and hex trace and span IDs, which go out as raw
    // bytes, 16 and 8 of them.
    const auto& event = scope.log_records(3);
    EXPECT_EQ(event.event_name(), "Checkout");
    EXPECT_EQ(event.trace_id(),
              std::string("\x5b\x8e\xff\xf7\x98\x03\x81\x03\xd2\x69\xb6\x33\x81\x3f\xc6\x0c", 16));
    EXPECT_EQ(event.span_id(), std::string("\xee\xe1\x9b\x7e\xc3\xc1\xb1\x74", 8));
    // A trace ID that is not hex is not sent as one: trace_id stays empty and the text is kept as
    // a string attribute under its own key.
    const auto& unusual = scope.log_records(4);
    EXPECT_TRUE(unusual.trace_id().empty());
    bool keptId = false;
    for (const auto& attribute : unusual.attributes()) {
      keptId = keptId ||
               (attribute.key() == "tidewell.trace_id" && attribute.value().string_value() == "not-a-trace");
    }
    EXPECT_TRUE(keptId);
  }
}

}  // namespace
}  // namespace tw
