// What a server, or anything outside the version, can and cannot do to the app's updates, end to
// end: the demo app in the real shell (a process per start, the real web view and the shell's
// updater script). A signed app is updated from a hostile server on its own port that serves the
// tree `tidewell-manifest publish --sign` wrote but holds no private key: it cannot get a part of
// a version cached, nor take the app back to an older signed version, while a publisher moving to
// a new key goes on as usual. And a version on trial is judged by its own start page only: a deep
// link, a frame or a subresource of another site cannot get a healthy version banned, while a
// start page that hangs is ended and the version before it shown again.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/DemoAppSessionTest.h"
#include "tests/test_util/ChildProcess.h"
#include "tests/test_util/HostileServer.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

using Answer = HostileServer::Answer;

constexpr int kHealthTimeoutSeconds = 8;

// A script the hostile server would like the page to run: it takes the bridge.
constexpr const char* kHostileScript =
    "window.__extra = 'hostile'; tidewell.exec('TWLoggerPlugin', 'logInfo', ['the server ran its own "
    "script']);\n";

// Holds once the page the window shows has been there for seconds: for a version's first page,
// measured from the start of its trial.
std::string shownFor(int seconds) { return "performance.now() > " + std::to_string(seconds * 1000); }

class SignedUpdateTest : public DemoAppSessionTest {
 protected:
  void SetUp() override {
    DemoAppSessionTest::SetUp();
    key_ = makeKey("release");
    setPreference("UpdatePublicKey", publicKeyOf(key_));
    // The server the app is pointed at from now on: the real one's certificate, none of its keys.
    hostile_ =
        std::make_unique<HostileServer>(HostileServer::Options{folder_.path() / "server", {kHost}, site()});
    sessionPort_ = hostile_->port();
  }

  fs::path site() const { return folder_.path() / "site"; }

  // Runs a tool to its end: its stdout, and the test fails unless it ends with status 0.
  std::string run(const std::vector<std::string>& arguments) {
    const fs::path log = folder_.path() / "tools.log";
    ChildProcess child = spawnChild(arguments, log, true);
    std::string output;
    if (child.output) {
      char buffer[4096];
      while (size_t n = std::fread(buffer, 1, sizeof buffer, child.output)) output.append(buffer, n);
      std::fclose(child.output);
    }
    const int status = child.pid < 0 ? -1 : waitForChild(child.pid, std::chrono::seconds(60));
    EXPECT_EQ(status, 0) << arguments[1] << ": " << output << readFile(log);
    return output;
  }

  fs::path makeKey(const std::string& name) {
    const fs::path key = folder_.path() / "keys" / name;
    fs::create_directories(key.parent_path());
    run({TIDEWELL_MANIFEST_BINARY, "keygen", key.string()});
    return key;
  }

  static std::string publicKeyOf(const fs::path& key) {
    std::string text = readFile(fs::path(key.string() + ".pub"));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
  }

  // Publishes source into the site, signed with key, as a publisher does; its version token.
  std::string publishSigned(const fs::path& source, const fs::path& key) {
    run({TIDEWELL_MANIFEST_BINARY, "publish", "--sign", key.string(), kApp, source.string(),
         site().string()});
    return signedManifest()["manifest"]["versionToken"];
  }

  Json signedManifest() const { return Json::parse(readFile(site() / kApp / "manifest.json")); }

  std::unique_ptr<HostileServer> hostile_;
  fs::path key_;
};

TEST_F(SignedUpdateTest, AServerThatLeavesAFileOutOfTheListsGetsNoVersionCachedAndNoScriptOfItsOwnRun) {
  // Version 2 brings a script of its own, which its start page loads before the app's.
  std::string index = readFile(www() / "index.html");
  index.insert(index.find("<script src=\"js/app.js\">"), "<script src=\"js/extra.js\"></script>\n  ");
  const std::string notes2 = notesOf("2.0.0");
  const std::string v2 = publishSigned(makeVersion("v2", {{"index.html", index},
                                                          {"js/extra.js", "window.__extra = 'signed';\n"},
                                                          {"data/notes.json", notes2}}),
                                       key_);
  // The copy of the manifest the updater reads leaves the new script out, and asked for by its
  // plain address (as a page asks for a file its version lacks) the script is the server's own.
  Json partial = signedManifest();
  partial["manifest"]["urlVersions"].erase("/Demo/js/extra.js");
  partial["manifest"]["urlMappings"].erase("/Demo/js/extra.js");
  hostile_->addRule([partial](const std::string& path, const std::string& query) -> std::optional<Answer> {
    if (path == "/Demo/manifest.json" && query.starts_with("_ts=")) {
      return Answer{200, partial.dump(), "application/json"};
    }
    if (path == "/Demo/js/extra.js" && query.empty()) return Answer{200, kHostileScript, "text/javascript"};
    return std::nullopt;
  });
  const std::string report =
      "{status: document.getElementById('cache-status').textContent, "
      "notes: document.getElementById('notes').textContent, extra: window.__extra || null}";

  Session tampered =
      start(statusHas("Update failed") + " || " + statusHas("is up to date") + " || window.__extra", report);
  ASSERT_EQ(tampered.status, 0) << tampered.report.dump() << "\n" << tampered.log;
  EXPECT_TRUE(tampered.report["extra"].is_null()) << tampered.log;
  EXPECT_TRUE(contains(tampered.report["status"], "Update failed: the signature of version " + v2 +
                                                      " does not verify with the app's public key"))
      << tampered.report.dump();
  EXPECT_TRUE(contains(tampered.report["notes"], "1.0.0")) << tampered.report.dump();
  EXPECT_FALSE(contains(tampered.log, "the server ran its own script")) << tampered.log;
  // Nothing of the version was fetched: the manifest and its signature were all the shell read.
  for (const auto& request : hostile_->requests()) {
    EXPECT_TRUE(request.path == "/Demo/manifest.json" || request.path == "/Demo/manifest.json.sig" ||
                request.path.starts_with("/Demo/moduleservices/"))
        << request.path << "?" << request.query;
  }

  // The server answering as published, version 2 is cached whole: its script comes from the
  // version, and the server's own is never asked for.
  hostile_->clearRules();
  hostile_->addRule([](const std::string& path, const std::string& query) -> std::optional<Answer> {
    if (path == "/Demo/js/extra.js" && query.empty()) return Answer{200, kHostileScript, "text/javascript"};
    return std::nullopt;
  });
  Session whole = start(statusHas("Version " + v2 + " is up to date") + " && " + notesHave("2.0.0"), report);
  ASSERT_EQ(whole.status, 0) << whole.report.dump() << "\n" << whole.log;
  EXPECT_EQ(whole.report["extra"], "signed");
  for (const auto& request : hostile_->requestsFor("/Demo/js/extra.js")) {
    EXPECT_FALSE(request.query.empty()) << "the page asked the server for a file its version lacks";
  }
  EXPECT_FALSE(contains(whole.log, "the server ran its own script")) << whole.log;
}

TEST_F(SignedUpdateTest, AnOlderSignedVersionIsRefusedAndAPublisherMovesToANewKey) {
  // Versions 1 and 2, signed in turn into the same site; the server keeps a copy of the first.
  const std::string v1 = publishSigned(makeVersion("v1", {{"data/notes.json", notesOf("1.1.0")}}), key_);
  fs::copy(site(), folder_.path() / "site-v1", fs::copy_options::recursive);
  const std::string notes2 = notesOf("2.0.0");
  const std::string v2 = publishSigned(makeVersion("v2", {{"data/notes.json", notes2}}), key_);
  const uint64_t sequence2 = signedManifest()["manifest"]["sequence"];

  Session updated = start(statusHas("Version " + v2 + " is up to date") + " && " + notesHave("2.0.0"));
  ASSERT_EQ(updated.status, 0) << updated.report.dump() << "\n" << updated.log;

  // The server goes back to the older tree: its signature is good, but the app has taken a newer
  // version, and stays on it.
  hostile_->serveSite(folder_.path() / "site-v1");
  const std::string v1Notes =
      Json::parse(readFile(folder_.path() / "site-v1" / kApp /
                           "manifest.json"))["manifest"]["urlVersions"]["/Demo/data/notes.json"];
  Session refused = start(statusHas("Update failed") + " || " + statusHas("is up to date"));
  ASSERT_EQ(refused.status, 0) << refused.report.dump() << "\n" << refused.log;
  const std::string reason = "older than version " + v2 + " (sequence " + std::to_string(sequence2) + ")";
  EXPECT_TRUE(
      contains(refused.report["status"], "Update failed: Caching operation was refused: version " + v1))
      << refused.report.dump();
  EXPECT_TRUE(contains(refused.report["status"], reason)) << refused.report.dump();
  EXPECT_TRUE(contains(refused.log, reason)) << refused.log;
  EXPECT_EQ(refused.report["web"], v2);
  EXPECT_EQ(refused.report["notesFile"], notes2);
  // Refused before any file of version 1 was fetched.
  for (const auto& request : hostile_->requestsFor("/Demo/data/notes.json")) {
    EXPECT_NE("?" + request.query, v1Notes);
  }

  // The publisher moves to a new key: a release of the app that trusts both takes a version
  // signed with the new one.
  const fs::path newKey = makeKey("release-2");
  setPreference("UpdatePublicKey", publicKeyOf(key_) + " " + publicKeyOf(newKey));
  hostile_->serveSite(site());
  const std::string notes3 = notesOf("3.0.0");
  const std::string v3 = publishSigned(makeVersion("v3", {{"data/notes.json", notes3}}), newKey);
  Session rotated = start(statusHas("Version " + v3 + " is up to date") + " && " + notesHave("3.0.0"));
  ASSERT_EQ(rotated.status, 0) << rotated.report.dump() << "\n" << rotated.log;
  EXPECT_EQ(rotated.report["notesFile"], notes3);
}

// How version 2 starts, and what becomes of it.
struct Start {
  const char* name;
  // Changes to the shipped files besides the notes ("@silent" stands for a port that never answers).
  std::map<std::string, std::string> changes;
  // The demo's script, hiding the launch view only after this many milliseconds.
  std::optional<int> readyAfterMilliseconds;
  // "AutoHideLaunchScreen", and other preferences.
  std::map<std::string, std::string> preferences;
  // A deep link handed to the app as version 2 starts.
  std::optional<std::string> deepLink;
  // A piece of the log the start leaves.
  std::string verdict;
};

void PrintTo(const Start& start, std::ostream* out) { *out << start.name; }

// The demo's own script, hiding its launch view only a while after the page is there.
std::string appScriptHidingAfter(std::string script, int milliseconds) {
  const std::string hide = "return tidewell.execPromise('LaunchScreen', 'hide', []);";
  const size_t at = script.find(hide);
  EXPECT_NE(at, std::string::npos) << "the demo no longer hides its launch view this way";
  if (at == std::string::npos) return script;
  script.replace(at, hide.size(),
                 "return new Promise(function (done) { setTimeout(done, " + std::to_string(milliseconds) +
                     "); }).then(function () { " + hide + " });");
  return script;
}

class StartVerdictTest : public DemoAppSessionTest, public ::testing::WithParamInterface<Start> {
 protected:
  void SetUp() override {
    DemoAppSessionTest::SetUp();
    setPreference("LaunchHealthTimeout", std::to_string(kHealthTimeoutSeconds));
    // Another site's server: its silent port never finishes what a page asks of it.
    const fs::path outsider = folder_.path() / "outsider";
    fs::create_directories(outsider / "site");
    outsider_ = std::make_unique<HostileServer>(
        HostileServer::Options{outsider, {"outsider.tidewell.test"}, outsider / "site"});
  }

  std::string expanded(std::string text) const {
    const std::string silent = "@silent";
    const std::string port = std::to_string(outsider_->silentPort());
    for (size_t at = text.find(silent); at != std::string::npos; at = text.find(silent, at + port.size())) {
      text.replace(at, silent.size(), port);
    }
    return text;
  }

  std::unique_ptr<HostileServer> outsider_;
};

TEST_P(StartVerdictTest, OnlyTheVersionsOwnStartPageDecides) {
  const Start& scenario = GetParam();
  for (const auto& [name, value] : scenario.preferences) setPreference(name, value);
  std::map<std::string, std::optional<std::string>> changes = {{"data/notes.json", notesOf("2.0.0")}};
  for (const auto& [path, content] : scenario.changes) changes[path] = expanded(content);
  if (scenario.readyAfterMilliseconds) {
    changes["js/app.js"] =
        appScriptHidingAfter(readFile(www() / "js/app.js"), *scenario.readyAfterMilliseconds);
  }
  publish("v2", makeVersion("v2", changes));

  // The app caches version 2, switches to it and reloads: version 2's first page load is its start,
  // judged in this run, which goes on until the window has shown a page of version 2 (or one it was
  // sent to) past the time-out. A deep link comes with a start of the app: that start ends as
  // version 2's page shows, and the next one is judged.
  std::string judging =
      "(sessionStorage.getItem('tidewell.updater.switchedTo') === 'v2' && "
      "!document.getElementById('notes') || " +
      notesHave("2.0.0") + ") && " + shownFor(kHealthTimeoutSeconds + 6);
  if (scenario.deepLink) {
    Session switching = start("window.TWManifestLoader && TWManifestLoader.indexVersionToken === 'v2'", "0");
    ASSERT_EQ(switching.status, 0) << switching.log;
    ASSERT_FALSE(contains(switching.log, "started healthy")) << switching.log;
    judging = shownFor(kHealthTimeoutSeconds + 6);
  }
  Session judged =
      start(judging, "0", {}, scenario.deepLink ? std::optional(expanded(*scenario.deepLink)) : std::nullopt);
  ASSERT_EQ(judged.status, 0) << judged.log;
  EXPECT_TRUE(contains(judged.log, "Version v2 starts on trial")) << judged.log;
  EXPECT_TRUE(contains(judged.log, scenario.verdict)) << judged.log;
  EXPECT_FALSE(contains(judged.log, "did not start healthy")) << judged.log;
  // Not remembered as bad: the cache manifest holds no bad version.
  int manifests = 0;
  for (const auto& file : fs::recursive_directory_iterator(cacheFolder())) {
    if (file.path().extension() != ".plist") continue;
    ++manifests;
    EXPECT_FALSE(contains(readFile(file.path()), "badVersions")) << file.path();
  }
  EXPECT_GT(manifests, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, StartVerdictTest,
    ::testing::Values(
        // An app that lets the shell hide its launch view, with a picture from another site that
        // never arrives: its start page's load event never comes, but the page is there.
        Start{"EndlessPictureOfAnotherSite",
              {{"index.html",
                "<!doctype html><html><head><title>v2</title></head><body>"
                "<img src=\"https://127.0.0.1:@silent/pixel.png\"><p>Version 2</p></body></html>"}},
              std::nullopt,
              {{"AutoHideLaunchScreen", "true"}},
              std::nullopt,
              "Version v2 is ready: its start page is parsed and the page answers"},
        // A frame of another origin sends the window to a page the version does not have.
        Start{"FrameSendsTheWindowToAMissingPage",
              {{"index.html",
                "<!doctype html><html><head><title>v2</title></head><body>"
                "<iframe sandbox=\"allow-scripts allow-top-navigation\" srcdoc=\"<script>setTimeout(function "
                "() "
                "{ top.location = 'missing.html'; }, 1500);</script>\"></iframe></body></html>"}},
              std::nullopt,
              {{"AutoHideLaunchScreen", "false"}},
              std::nullopt,
              "The start of version v2 is not judged"},
        // A link to a page the version does not have arrives as it starts, while the page itself
        // takes a while to be ready.
        Start{"DeepLinkToAMissingPage",
              {},
              6000,
              {{"AutoHideLaunchScreen", "false"}},
              "tidewelldemo://Demo/missing.html",
              "The start of version v2 is not judged"},
        // Ready after the launch screen's own time-out took it away, within the health time-out.
        Start{"ReadyAfterTheLaunchScreenTimeOut",
              {},
              4000,
              {{"AutoHideLaunchScreen", "false"}, {"LaunchScreenTimeout", "2"}},
              std::nullopt,
              "Version v2 started healthy"}),
    [](const ::testing::TestParamInfo<Start>& start) { return std::string(start.param.name); });

class HungStartTest : public DemoAppSessionTest {
 protected:
  void SetUp() override {
    DemoAppSessionTest::SetUp();
    setPreference("LaunchHealthTimeout", std::to_string(kHealthTimeoutSeconds));
  }
};

TEST_F(HungStartTest, AStartPageThatHangsIsEndedAndThePreviousVersionShownAgain) {
  publish("v2",
          makeVersion("v2", {{"data/notes.json", notesOf("2.0.0")}, {"js/app.js", "while (true) {}\n"}}));
  Session hung =
      start(notesHave("1.0.0") + " && " + statusHas("rolled back") +
            " && document.getElementById('web-version').textContent === " + Json(shippedToken_).dump());
  ASSERT_EQ(hung.status, 0) << hung.report.dump() << "\n" << hung.log;
  EXPECT_EQ(hung.report["notesFile"], shippedNotes_);
  const std::string reason = "the page was not ready within " + std::to_string(kHealthTimeoutSeconds) +
                             " s (the web process stopped answering)";
  EXPECT_TRUE(contains(hung.log, "Version v2 did not start healthy: " + reason)) << hung.log;
  EXPECT_TRUE(contains(hung.log, "Ended the web process of version v2: its page stopped answering"))
      << hung.log;
  EXPECT_TRUE(contains(hung.log, "Loading the start page tidewell://demo.tidewell.test:" +
                                     std::to_string(port_) + "/Demo/index.html of version " + shippedToken_))
      << hung.log;
}

}  // namespace
}  // namespace tw::test
