/*
 * Tests TWAppOriginResponder: for requests under one app origin, whether a file the running
 * version lacks is answered here or left to the network, and what the answer holds. VersionFiles
 * stands in for the cache engine with the version's files keyed by path and a flag for signed-only
 * serving; the fixture hands it to each responder through a lambda. A fresh RecordingLoggerEngine
 * per test lets warnings count TWCache warnings. The tests cover telling documents by their
 * headers, a decision table for answersMiss and asksForTheNetwork, fallback and 404 answers,
 * answers when no server is reached, configured response header fields, and how TWAppServing reads
 * the configuration.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "cache/TWURLParts.h"
#include "logging/TWLogger.h"
#include "platform/container/HeadlessContainer.h"
#include "shell/TWAppOriginResponder.h"
#include "tests/cache/NullCacheEngine.h"
#include "tests/test_util/RecordingLoggerEngine.h"

namespace tw {
namespace {

// The port is part of the origin; serving() gives the matching authority "apps.example.test:8443".
constexpr const char* kOrigin = "https://apps.example.test:8443";
// WebKit's head for a navigation under a custom scheme (it sends no Sec-Fetch-Dest there).
const HTTPHeaders kNavigation = {
    {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
    {"Upgrade-Insecure-Requests", "1"}};
// An Accept without text/html, used as a subresource head.
const HTTPHeaders kImage = {
    {"Accept", "image/webp,image/avif,video/*;q=0.8,image/png,image/*;q=0.8,*/*;q=0.5"}};

// The version's files by path; nothing else.
class VersionFiles final : public test::NullCacheEngine {
 public:
  // Keyed by path alone, so queries never affect which file is found.
  std::map<std::string, std::string> files;
  bool signedOnly = false;

  bool interceptRequest(const std::string& url) override {
    // path() drops scheme, authority and query: "/App/index.html?2" finds "/App/index.html".
    return files.contains(TWURLParts::parse(url).path());
  }
  void getResourceFromCache(const URLRequest& request, ResponseCompletion completion) override {
    completion(getStoredResource(request));
  }
  std::optional<TWWebResponse> getStoredResource(const URLRequest& request) override {
    auto file = files.find(TWURLParts::parse(request.url).path());
    if (file == files.end()) return std::nullopt;
    // Every held file is answered as 200 text/html whatever its extension.
    return TWWebResponse::make(request.url, 200, "text/html", file->second);
  }
  bool servesSignedVersionsOnly() override { return signedOnly; }
};

// fromWebView=false leaves off the web view mark, standing for a request the shell makes itself.
URLRequest request(const std::string& path, const HTTPHeaders& headers = {}, bool fromWebView = true) {
  URLRequest made;
  made.url = std::string(kOrigin) + path;
  made.headers = headers;
  if (fromWebView) made.protocolMarks.insert(TWAppOriginResponder::kWebViewRequestMark);
  return made;
}

class TWAppOriginResponderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh recorder, so warning counts start at zero.
    TWLogger::initializeWithEngine(logs_);
    TWLogger::sharedInstance()->setLoggerEngine(logs_);
    // index.html is serving()'s fallback page and 404.html its notFoundPage, so both start held by
    // the version.
    engine_.files = {{"/App/index.html", "the start page"}, {"/App/404.html", "the app's 404 page"}};
  }

  // fallback=false leaves fallbackPage unset, which turns route fallback off.
  TWAppServing serving(bool fallback = true) const {
    TWAppServing made;
    made.authority = "apps.example.test:8443";
    made.applicationPath = "/App";
    if (fallback) made.fallbackPage = "/App/index.html";
    made.notFoundPage = "/App/404.html";
    return made;
  }
  TWAppOriginResponder responder(bool fallback = true) {
    // The engine is looked up through the lambda on each use, so changing engine_ mid-test changes
    // later answers.
    return TWAppOriginResponder(serving(fallback), [this] { return &engine_; });
  }
  TWWebResponse miss(const TWAppOriginResponder& responder, const URLRequest& asked) {
    std::optional<TWWebResponse> answer;
    // The completion must run before answerMiss returns; EXPECT_TRUE catches a responder that
    // answers later or never.
    responder.answerMiss(asked, [&](TWWebResponse made) { answer = std::move(made); });
    EXPECT_TRUE(answer);
    // value_or keeps a missing answer from throwing after the failure is recorded.
    return answer.value_or(TWWebResponse{});
  }
  size_t warnings() const {
    const auto calls = logs_->calls();
    return std::count_if(calls.begin(), calls.end(), [](const auto& call) {
      // Only Warning-level lines of module TWCache count; other log lines are ignored.
      return call.level == TWLogLevel::Warning && call.module == "TWCache";
    });
  }

  VersionFiles engine_;
  std::shared_ptr<test::RecordingLoggerEngine> logs_ = std::make_shared<test::RecordingLoggerEngine>();
};

TEST_F(TWAppOriginResponderTest, ADocumentIsToldByItsNavigationHead) {
  EXPECT_TRUE(TWAppOriginResponder::isDocumentRequest(request("/", kNavigation)));
  EXPECT_FALSE(TWAppOriginResponder::isDocumentRequest(request("/", kImage)));
  // A wildcard Accept alone does not make a navigation.
  EXPECT_FALSE(TWAppOriginResponder::isDocumentRequest(request("/", {{"Accept", "*/*"}})));
  // A page's own fetch of HTML is no navigation.
  EXPECT_FALSE(TWAppOriginResponder::isDocumentRequest(request("/", {{"Accept", "text/html"}})));
  // Sec-Fetch-Dest, which no page can set, decides when it is there.
  HTTPHeaders frame = kImage;
  // Sec-Fetch-Dest overrides the Accept header both ways: iframe makes an image head a document,
  // script makes a navigation head not one.
  frame["Sec-Fetch-Dest"] = "iframe";
  EXPECT_TRUE(TWAppOriginResponder::isDocumentRequest(request("/", frame)));
  HTTPHeaders script = kNavigation;
  script["Sec-Fetch-Dest"] = "script";
  EXPECT_FALSE(TWAppOriginResponder::isDocumentRequest(request("/", script)));
}

TEST_F(TWAppOriginResponderTest, WhatTheRunningVersionDoesNotHoldIsAnsweredHereOrLeftToTheNetwork) {
  struct Case {
    const char* name;
    URLRequest asked;
    bool signedApp;
    // answeredHere is the expected answersMiss, network the expected asksForTheNetwork.
    bool answeredHere;
    bool network;  // past the offline copy
  };
  // Same navigation head and web view mark, but another host, so only the origin differs.
  URLRequest elsewhere = request("/App/route", kNavigation);
  elsewhere.url = "https://other.example.test:8443/App/route";
  // Read across the rows: an unsigned app answers only navigations within its app path; a signed
  // app answers every web view request under its origin except its manifest and signature checks;
  // a _ts= query goes to the network for both, and the shell's own unmarked requests are never
  // answered here.
  const Case cases[] = {
      {"an unsigned app's route", request("/App/some/route", kNavigation), false, true, false},
      {"an unsigned app's subresource", request("/App/js/gone.js"), false, false, false},
      {"an unsigned app's page outside the app path", request("/Other/page.html", kNavigation), false, false,
       false},
      {"an unsigned app's update check", request("/App/manifest.json?_ts=1"), false, false, true},
      {"an unsigned app's query to the server", request("/App/index.html?_ts=1", kNavigation), false, false,
       true},
      {"a signed app's route", request("/App/some/route", kNavigation), true, true, false},
      {"a signed app's subresource", request("/App/js/evil.js", kImage), true, true, false},
      {"a signed app's page outside the app path", request("/Other/evil.html", kNavigation), true, true,
       false},
      {"a signed app's page with a query", request("/App/index.html?_ts=1", kNavigation), true, true, false},
      {"a signed app's script with a query", request("/App/evil.js?_ts=1"), true, true, false},
      {"a signed app's update check", request("/App/manifest.json?_ts=1"), true, false, true},
      {"a signed app's signature check", request("/App/manifest.json.sig?_ts=1"), true, false, true},
      {"another origin", elsewhere, true, false, false},
      {"the shell's own request", request("/App/api/orders", {}, false), true, false, false},
      {"the shell's own query", request("/App/api/orders?_ts=1", {}, false), true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // signedOnly is read from the engine per call, so each row's flag takes effect on the fresh
    // responder.
    engine_.signedOnly = c.signedApp;
    EXPECT_EQ(responder().answersMiss(c.asked), c.answeredHere);
    EXPECT_EQ(responder().asksForTheNetwork(c.asked), c.network);
  }
  // With the fallback off an unsigned app leaves routes to the network too.
  engine_.signedOnly = false;
  EXPECT_FALSE(responder(false).answersMiss(request("/App/some/route", kNavigation)));
  // So does one whose version does not hold the fallback page (no offline copy at all).
  engine_.files.clear();
  EXPECT_FALSE(responder().answersMiss(request("/App/some/route", kNavigation)));
}

TEST_F(TWAppOriginResponderTest, ARouteGetsTheFallbackPageAtItsOwnAddress) {
  const TWWebResponse answer = miss(responder(), request("/App/some/route?tab=2", kNavigation));
  EXPECT_EQ(answer.response.statusCode, 200);
  // The answer keeps the asked address, query included, while carrying the fallback page's
  // content.
  EXPECT_EQ(answer.response.url, std::string(kOrigin) + "/App/some/route?tab=2");
  EXPECT_EQ(answer.data, "the start page");
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(TWAppOriginResponderTest, AQueryNamesNoOtherFileThanTheVersions) {
  // A query the cache keeps in its key (no "="): the file is still the version's.
  const TWWebResponse answer = miss(responder(), request("/App/index.html?2"));
  EXPECT_EQ(answer.response.statusCode, 200);
  EXPECT_EQ(answer.response.url, std::string(kOrigin) + "/App/index.html?2");
  EXPECT_EQ(answer.data, "the start page");
  EXPECT_EQ(warnings(), 0u);
}

TEST_F(TWAppOriginResponderTest, AMissIsA404WithOneLogLine) {
  // A subresource never falls back.
  TWWebResponse script = miss(responder(), request("/App/js/gone.js"));
  EXPECT_EQ(script.response.statusCode, 404);
  EXPECT_EQ(script.response.headers["Content-Type"], "text/plain; charset=utf-8");
  // The text body names only the path, not the origin.
  EXPECT_EQ(script.data, "Not found: /App/js/gone.js\n");
  EXPECT_EQ(warnings(), 1u);

  // A document with the fallback off, or outside the app path: the app's 404 page.
  for (const auto& [asked, fallback] : {std::pair{request("/App/some/route", kNavigation), false},
                                        std::pair{request("/Other/page.html", kNavigation), true}}) {
    // Both documents get the app's 404 page with status 404 at the asked address, one with the
    // fallback off and one outside /App.
    TWWebResponse page = miss(responder(fallback), asked);
    EXPECT_EQ(page.response.statusCode, 404);
    EXPECT_EQ(page.response.url, asked.url);
    EXPECT_EQ(page.data, "the app's 404 page");
  }
  // One warning per miss: 1 from the script plus 2 from the loop.
  EXPECT_EQ(warnings(), 3u);

  // The log line names the address without its query, which may hold a secret.
  miss(responder(), request("/App/api/orders?token=s3cret"));
  const auto calls = logs_->calls();
  // The expected line uses the tidewell scheme, not the https of the request, and drops
  // ?token=s3cret.
  EXPECT_EQ(
      calls.back().message,
      "Not found: tidewell://apps.example.test:8443/App/api/orders: the running version does not hold it");
  EXPECT_EQ(warnings(), 4u);

  // No 404 page, no fallback page: the text.
  engine_.files.clear();
  // With neither the 404 page nor the fallback page held, a navigation also gets the plain text.
  TWWebResponse bare = miss(responder(), request("/App/some/route", kNavigation));
  EXPECT_EQ(bare.response.statusCode, 404);
  EXPECT_EQ(bare.data, "Not found: /App/some/route\n");
  EXPECT_EQ(warnings(), 5u);
}

TEST_F(TWAppOriginResponderTest, OnlyARequestThatFoundNoServerIsAnsweredAsAnOfflineMiss) {
  // CannotConnectToHost here and CannotFindHost below count as no server; both get the same
  // answers as a miss.
  const URLError refused = URLError::make(URLError::CannotConnectToHost, "Connection refused");
  auto script = responder().answerUnreachable(request("/App/data/gone.json"), refused);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->response.statusCode, 404);
  EXPECT_EQ(script->data, "Not found: /App/data/gone.json\n");
  auto page = responder(false).answerUnreachable(request("/App/route", kNavigation),
                                                 URLError::make(URLError::CannotFindHost, "no such host"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->response.statusCode, 404);
  EXPECT_EQ(page->data, "the app's 404 page");

  // A refused redirect, a query for the server itself, another origin: the load fails as it did.
  EXPECT_FALSE(responder().answerUnreachable(request("/App/data.json"),
                                             URLError::make(URLError::RedirectRefused, "away")));
  // A _ts= query belongs to the server, so no offline answer replaces it.
  EXPECT_FALSE(responder().answerUnreachable(request("/App/manifest.json?_ts=1"), refused));
  URLRequest elsewhere = request("/App/x.js");
  elsewhere.url = "https://other.example.test/App/x.js";
  EXPECT_FALSE(responder().answerUnreachable(elsewhere, refused));
}

TEST_F(TWAppOriginResponderTest, TheAppsHeaderFieldsGoOnEveryAnswerUnderItsOriginAndNowhereElse) {
  TWAppServing configured = serving();
  // Both rules match /App/notes.txt: the path glob adds COOP, the extension glob sets
  // Content-Type.
  configured.responseHeaders = ResponseHeaderRules::fromJson(Json::parse(
      R"({"/App/*": {"Cross-Origin-Opener-Policy": "same-origin"}, "*.txt": {"Content-Type": "text/x-app"}})"));
  const TWAppOriginResponder withHeaders(configured, [this] { return &engine_; });
  HTTPURLResponse page;
  page.url = "tidewell://apps.example.test:8443/App/notes.txt";
  page.headers["content-type"] = "text/plain";
  withHeaders.addResponseHeaders(page);
  // Two fields, not three: the lower-case content-type is replaced by the rule's Content-Type, not
  // kept beside it.
  EXPECT_EQ(page.headers.size(), 2u);
  EXPECT_EQ(page.headers["Content-Type"], "text/x-app");
  EXPECT_EQ(page.headers["Cross-Origin-Opener-Policy"], "same-origin");

  HTTPURLResponse other;
  // Same path under another host: no rule applies and no field is added.
  other.url = "tidewell://other.example.test/App/notes.txt";
  withHeaders.addResponseHeaders(other);
  EXPECT_TRUE(other.headers.empty());
}

TEST_F(TWAppOriginResponderTest, TheConfigurationNamesTheFallbackPage) {
  struct Case {
    const char* preferences;
    std::optional<std::string> fallback;
    bool complaint;
  };
  // Rows: a relative FallbackPage resolves under the app path, an absolute one inside it is kept,
  // one escaping it is refused with one log line and index.html used instead; SpaFallback "false"
  // turns the fallback off whatever FallbackPage says.
  const Case cases[] = {
      {R"({"DefaultApplicationURL": "App"})", "/App/index.html", false},
      {R"({"DefaultApplicationURL": "App", "FallbackPage": "shell.html"})", "/App/shell.html", false},
      {R"({"DefaultApplicationURL": "App", "FallbackPage": "/App/views/shell.html"})",
       "/App/views/shell.html", false},
      {R"({"DefaultApplicationURL": "App", "FallbackPage": "../Other/x.html"})", "/App/index.html", true},
      {R"({"DefaultApplicationURL": "App", "FallbackPage": "/Other/x.html"})", "/App/index.html", true},
      {R"({"DefaultApplicationURL": "App", "SpaFallback": "false", "FallbackPage": "shell.html"})",
       std::nullopt, false},
      {R"({})", "/App/index.html", false},  // the app path from the start page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preferences);
    // The start page's host is mixed case and carries a query; the expected authority is
    // lower-cased and the app path has no query.
    HeadlessContainer container(
        AppConfiguration::parse(
            R"({"id": "a", "startPage": "tidewell://Apps.Example.Test:8443/App/index.html?x=1",
                                    "preferences": )" +
                std::string(c.preferences) + "}",
            "tidewell.json"),
        PluginRegistry());
    // Counted before parsing, so the difference is only what fromContainer logged.
    const auto calls = logs_->calls().size();
    const TWAppServing made = TWAppServing::fromContainer(container, TWLogger::sharedInstance());
    EXPECT_EQ(made.authority, "apps.example.test:8443");
    EXPECT_EQ(made.applicationPath, "/App");
    EXPECT_EQ(made.notFoundPage, "/App/404.html");
    EXPECT_EQ(made.fallbackPage, c.fallback);
    EXPECT_EQ(logs_->calls().size() - calls, c.complaint ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tw
