// The demo app offline first, end to end: each start of the app is a real process of the shell
// (tidewell-e2e-session) with the real web view, the shell's updater script and the tidewell://
// scheme; the development server on loopback publishes new versions, records every request and
// misbehaves on demand, and is stopped to take the network away.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/DemoAppSessionTest.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// Walks from the start page to the app's folder address and on to the about page, one step each
// time it is evaluated; holds once the about page runs with the bridge ready.
constexpr const char* kVisitAboutPage = R"JS((function () {
  if (document.readyState !== 'complete') { return false; }
  var path = location.pathname;
  if (path.endsWith('/about.html')) { return document.getElementById('about-bridge').textContent.indexOf('ready') >= 0; }
  if (path.endsWith('/index.html')) { location.href = '/Demo/'; }
  else if (path === '/Demo/' && document.getElementById('bridge').textContent === 'ready') { location.href = 'about.html'; }
  return false;
})())JS";
constexpr const char* kAboutReport =
    R"JS(({path: location.pathname, about: document.getElementById('about-bridge').textContent,
  bar: getComputedStyle(document.querySelector('.bar')).backgroundColor, logo: document.querySelector('img.logo').naturalWidth}))JS";

class OfflineFirstTest : public DemoAppSessionTest {};

// The progress lines of one download, in the order the page showed them, as (loaded, total).
std::vector<std::pair<int, int>> progressOf(const Session& session, const std::string& token) {
  std::vector<std::pair<int, int>> progress;
  const std::string prefix = "Downloading version " + token + ": ";
  for (const auto& line : session.updates) {
    if (!line.starts_with(prefix)) continue;
    int loaded = 0;
    int total = 0;
    if (std::sscanf(line.c_str() + prefix.size(), "%d of %d", &loaded, &total) == 2) {
      progress.emplace_back(loaded, total);
    }
  }
  return progress;
}

TEST_F(OfflineFirstTest, RunsFromTheShippedCopyThenUpdatesAndStaysOnTheNewVersionOffline) {
  // First start, the server stopped: everything comes from the copy in the bundle.
  stopServer();
  Session first = start(statusHas("Offline") + " && " + notesHave("1.0.0: First release"));
  ASSERT_EQ(first.status, 0) << first.report.dump() << "\n" << first.log;
  EXPECT_EQ(first.report["status"], "Offline: running version " + shippedToken_);
  EXPECT_EQ(first.report["web"], shippedToken_);
  EXPECT_EQ(first.report["bridge"], "ready");
  EXPECT_GT(first.report["logo"].get<int>(), 0);        // the image
  EXPECT_EQ(first.report["bar"], "rgb(11, 93, 122)");   // the style sheet
  EXPECT_EQ(first.report["notesFile"], shippedNotes_);  // the data
  EXPECT_TRUE(contains(first.log, "Resource loaded from cache /Demo/index.html?" + shippedToken_))
      << first.log;
  // The other addresses of the app too: its folder and its other page.
  Session pages = start(kVisitAboutPage, kAboutReport);
  ASSERT_EQ(pages.status, 0) << pages.report.dump() << "\n" << pages.log;
  EXPECT_EQ(pages.report["path"], "/Demo/about.html");
  EXPECT_EQ(pages.report["bar"], "rgb(11, 93, 122)");
  EXPECT_GT(pages.report["logo"].get<int>(), 0);

  // The server is back and publishes version 2, which changes only the release notes.
  startServer();
  const std::string notes2 = notesOf("2.0.0");
  Session second = updateTo("v2", notes2);
  ASSERT_EQ(second.status, 0) << second.report.dump() << "\n" << second.log;
  EXPECT_EQ(second.report["web"], "v2");
  EXPECT_EQ(second.report["notesFile"], notes2);
  EXPECT_EQ(second.report["bar"], "rgb(11, 93, 122)");

  // Progress reached the page one event at a time, in order, before the switch and the reload.
  const auto progress = progressOf(second, "v2");
  const int total =
      static_cast<int>(server().catalog().latest(kApp)->manifest["manifest"]["urlVersions"].size());
  ASSERT_EQ(progress.size(), static_cast<size_t>(total)) << testing::PrintToString(second.updates);
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i], std::make_pair(static_cast<int>(i) + 1, total));
  }
  const size_t lastProgress = indexOf(second.updates, "v2: " + std::to_string(total) + " of");
  const size_t switching = indexOf(second.updates, "Version v2 is ready: switching");
  const size_t upToDate = indexOf(second.updates, "Version v2 is up to date");
  EXPECT_LT(lastProgress, switching);
  EXPECT_LT(switching, upToDate);
  ASSERT_LT(upToDate, second.updates.size());
  // The shell's own log shows the progress too.
  EXPECT_TRUE(
      contains(second.log, "Caching progress: " + std::to_string(total) + " of " + std::to_string(total)))
      << second.log;

  // Unchanged files came from the shipped copy; only what changed was downloaded, once.
  for (const char* unchanged :
       {"css/app.css", "js/app.js", "img/logo.svg", "about.html", "mimetypes.manifest"}) {
    EXPECT_TRUE(requestsFor(unchanged).empty()) << unchanged;
  }
  const auto version2 = server().catalog().latest(kApp);
  const auto notesRequests = requestsFor("data/notes.json");
  ASSERT_EQ(notesRequests.size(), 1u);
  EXPECT_EQ(notesRequests[0].query, version2->files.at("data/notes.json").contentHash);
  EXPECT_EQ(requestsFor("index.html").size(), 1u);
  EXPECT_EQ(requestsFor("manifest.json").size(), 1u);

  // Restarted with the server stopped: version 2, offline.
  stopServer();
  Session third = start(statusHas("Offline") + " && " + notesHave("2.0.0"));
  ASSERT_EQ(third.status, 0) << third.report.dump() << "\n" << third.log;
  EXPECT_EQ(third.report["status"], "Offline: running version v2");
  EXPECT_EQ(third.report["notesFile"], notes2);
  EXPECT_GT(third.report["logo"].get<int>(), 0);
  EXPECT_EQ(third.report["bar"], "rgb(11, 93, 122)");
}

TEST_F(OfflineFirstTest, TheStartAfterASwitchDeletesTheFilesOnlyTheOldVersionUsed) {
  const std::string notes2 = notesOf("2.0.0");
  const std::string notes3 = notesOf("3.0.0");
  ASSERT_EQ(updateTo("v2", notes2).status, 0);
  const std::string css = readFile(www() / "css/app.css");
  ASSERT_EQ(cachedFilesWith(notes2).size(), 1u);

  Session third = updateTo("v3", notes3);
  ASSERT_EQ(third.status, 0) << third.report.dump() << "\n" << third.log;
  // Switching keeps the old files for now: the page may still be using them.
  EXPECT_EQ(cachedFilesWith(notes2).size(), 1u);

  stopServer();
  Session restarted = start(statusHas("Offline") + " && " + notesHave("3.0.0"));
  ASSERT_EQ(restarted.status, 0) << restarted.report.dump() << "\n" << restarted.log;
  EXPECT_TRUE(cachedFilesWith(notes2).empty());
  EXPECT_EQ(cachedFilesWith(notes3).size(), 1u);
  EXPECT_EQ(cachedFilesWith(css).size(), 1u);  // used by every version
  EXPECT_EQ(restarted.report["notesFile"], notes3);
}

TEST_F(OfflineFirstTest, TheServerGoingBackToTheShippedVersionTakesTheAppBackToo) {
  ASSERT_EQ(updateTo("v2", notesOf("2.0.0")).status, 0);
  server().requests().clear();
  publish(shippedToken_, www());
  Session back =
      start(statusHas("Version " + shippedToken_ + " is up to date") + " && " + notesHave("1.0.0"));
  ASSERT_EQ(back.status, 0) << back.report.dump() << "\n" << back.log;
  EXPECT_EQ(back.report["notesFile"], shippedNotes_);
  EXPECT_EQ(back.report["web"], shippedToken_);
  // Everything but the server-only module information came from the shipped copy.
  std::set<std::string> fetched;
  for (const auto& request : server().requests().all()) {
    if (!request.query.starts_with("_ts=") && request.path != "/Demo/moduleservices/log")
      fetched.insert(request.path);
  }
  EXPECT_EQ(fetched, std::set<std::string>{"/Demo/moduleservices/moduleinfo"});
}

TEST_F(OfflineFirstTest, AnUpdateCutShortByTheAppQuittingIsFinishedAtTheNextStart) {
  // The server holds the new notes back until the app has quit.
  server().faults().set("/Demo/data/notes.json", DevFault::delayed(std::chrono::minutes(5)));
  const std::string notes2 = notesOf("2.0.0");
  const auto version2 = publish("v2", makeVersion("v2", {{"data/notes.json", notes2}}));
  // Every file but the held-back one.
  const size_t total = version2->manifest["manifest"]["urlVersions"].size();
  Session cut = start(
      statusHas("Downloading version v2: " + std::to_string(total - 1) + " of " + std::to_string(total)));
  // The app quit with the download under way, and quit cleanly.
  ASSERT_EQ(cut.status, 0) << cut.report.dump() << "\n" << cut.log;
  server().faults().clear();
  server().releaseDelayed();
  server().requests().clear();

  Session next = start(statusHas("Version v2 is up to date") + " && " + notesHave("2.0.0"));
  ASSERT_EQ(next.status, 0) << next.report.dump() << "\n" << next.log;
  EXPECT_EQ(next.report["notesFile"], notes2);
  // What the quitting app had stored stays; the held-back file is fetched once.
  EXPECT_EQ(requestsFor("data/notes.json").size(), 1u);
  for (const char* unchanged : {"css/app.css", "js/app.js", "img/logo.svg", "about.html"}) {
    EXPECT_TRUE(requestsFor(unchanged).empty()) << unchanged;
  }
}

TEST_F(OfflineFirstTest, ACachedFileDeletedOrDamagedOnDiskIsHealedOnTheNextRequest) {
  const std::string notes2 = notesOf("2.0.0");
  ASSERT_EQ(updateTo("v2", notes2).status, 0);
  const std::string css = readFile(www() / "css/app.css");
  const auto cssFiles = cachedFilesWith(css);
  const auto notesFiles = cachedFilesWith(notes2);
  ASSERT_EQ(cssFiles.size(), 1u);
  ASSERT_EQ(notesFiles.size(), 1u);
  fs::remove(cssFiles[0]);                          // the shipped copy has this one
  writeFile(notesFiles[0], "[\"not the notes\"]");  // only the server has this one
  server().requests().clear();

  Session healed = start(statusHas("Version v2 is up to date") + " && " + notesHave("2.0.0"));
  ASSERT_EQ(healed.status, 0) << healed.report.dump() << "\n" << healed.log;
  EXPECT_EQ(healed.report["bar"], "rgb(11, 93, 122)");
  EXPECT_EQ(healed.report["notesFile"], notes2);
  EXPECT_EQ(readFile(cssFiles[0]), css);
  EXPECT_EQ(readFile(notesFiles[0]), notes2);
  EXPECT_TRUE(contains(healed.log, "Healing resource /Demo/css/app.css?")) << healed.log;
  EXPECT_TRUE(requestsFor("css/app.css").empty());
  EXPECT_EQ(requestsFor("data/notes.json").size(), 1u);
}

TEST_F(OfflineFirstTest, PassingFaultsWhileCachingAreRetried) {
  auto& faults = server().faults();
  faults.set("/Demo/data/notes.json", DevFault::wrongBody("[\"not the notes\"]").only(2));
  faults.set("/Demo/moduleservices/moduleinfo", DevFault::withStatus(500).only(2));
  faults.set("/Demo/index.html", DevFault::dropped().only(2));
  const std::string notes2 = notesOf("2.0.0");
  Session session = updateTo("v2", notes2);
  ASSERT_EQ(session.status, 0) << session.report.dump() << "\n" << session.log;
  EXPECT_EQ(session.report["notesFile"], notes2);
  EXPECT_EQ(indexOf(session.updates, "Update failed"), session.updates.size());
  // Two bad answers, then the good one.
  EXPECT_EQ(requestsFor("data/notes.json").size(), 3u);
  EXPECT_EQ(requestsFor("moduleservices/moduleinfo").size(), 3u);
  // The transport may try a dropped request once more by itself on a reused connection.
  EXPECT_GE(requestsFor("index.html").size(), 3u);
}

TEST_F(OfflineFirstTest, AFailedDownloadAbortsKeepsTheRunningVersionAndALaterStartFetchesOnlyWhatFailed) {
  server().faults().set("/Demo/data/notes.json", DevFault::wrongBody("[\"not the notes\"]"));
  const std::string notes2 = notesOf("2.0.0");
  publish("v2", makeVersion("v2", {{"data/notes.json", notes2}}));
  Session failed = start(statusHas("Update failed") + " && " + notesHave("1.0.0"));
  ASSERT_EQ(failed.status, 0) << failed.report.dump() << "\n" << failed.log;
  // The running version still serves the page and its data.
  EXPECT_EQ(failed.report["web"], shippedToken_);
  EXPECT_EQ(failed.report["notesFile"], shippedNotes_);
  EXPECT_TRUE(contains(failed.report["status"].get<std::string>(), "Update failed: "))
      << failed.report.dump();
  EXPECT_EQ(indexOf(failed.updates, "switching"), failed.updates.size());
  EXPECT_GT(requestsFor("data/notes.json").size(), 1u);  // retried before giving up
  EXPECT_TRUE(cachedFilesWith("[\"not the notes\"]").empty())
      << ::testing::PrintToString(cachedFilesWith("[\"not the notes\"]"));

  // What the aborted download did store, it keeps.
  const auto version2 = server().catalog().latest(kApp);
  const std::map<std::string, std::string> downloaded = {
      {"index.html", version2->files.at("index.html").content},
      {"manifest.json", version2->manifest.dump()},
      {"moduleservices/moduleinfo", version2->moduleInfo}};
  std::map<std::string, bool> kept;
  for (const auto& [path, content] : downloaded) kept[path] = !cachedFilesWith(content).empty();
  EXPECT_TRUE(kept["manifest.json"]);

  server().faults().clear();
  server().requests().clear();
  Session recovered = start(statusHas("Version v2 is up to date") + " && " + notesHave("2.0.0"));
  ASSERT_EQ(recovered.status, 0) << recovered.report.dump() << "\n" << recovered.log;
  EXPECT_EQ(recovered.report["notesFile"], notes2);
  EXPECT_EQ(requestsFor("data/notes.json").size(), 1u);
  for (const auto& [path, wasKept] : kept) {
    EXPECT_EQ(requestsFor(path).size(), wasKept ? 0u : 1u) << path;
  }
}

TEST_F(OfflineFirstTest, ABadManifestFromTheServerIsReportedAndLeavesTheRunningVersionAlone) {
  struct Case {
    const char* name;
    const char* manifest;  // what the server answers for its newest manifest
    const char* shown;     // a piece of the page's status line
  };
  const Case cases[] = {
      {"not JSON", "{ \"manifest\": ", "not JSON"},
      {"no version", R"({"manifest": {"urlVersions": {"/Demo/a.js": "?abc"}}})", "without a version"},
      {"empty lists", R"({"manifest": {"versionToken": "v9", "urlVersions": {}, "urlMappings": {}}})",
       "Update failed: Caching operation was rejected"},
      {"a path outside the server", R"({"manifest": {"versionToken": "v9", "urlVersions": {"x.js": "?abc"},
          "urlMappings": {"/Demo/": "x.js"}}})",
       "Update failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().faults().set("/Demo/manifest.json", DevFault::withStatus(200, c.manifest));
    Session session = start(statusHas(c.shown) + " && " + notesHave("1.0.0"));
    ASSERT_EQ(session.status, 0) << session.report.dump() << "\n" << session.log;
    EXPECT_EQ(session.report["web"], shippedToken_);
    EXPECT_EQ(session.report["notesFile"], shippedNotes_);
    EXPECT_EQ(indexOf(session.updates, "switching"), session.updates.size());
  }
}

}  // namespace
}  // namespace tw::test
