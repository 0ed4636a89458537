// The demo app offline first, end to end: each start of the app is a real process of the shell
// (tidewell-e2e-session) with the real web view, the shell's updater script and the tidewell://
// scheme; the development server on loopback publishes new versions, records every request and
// misbehaves on demand, and is stopped to take the network away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "apps/devserver/DevServer.h"
#include "platform/Json.h"
#include "tests/test_util/TempDir.h"

extern char** environ;

namespace tw::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "demo.tidewell.test";
constexpr const char* kApp = "Demo";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

// What one start of the app showed.
struct Session {
  int status = -1;                   // 0: the awaited state was reached
  Json report;                       // the page's state at the end
  std::vector<std::string> updates;  // every status line the page's updater showed, in order
  std::string log;                   // the shell's log and the page's console
};

// The page's state: its status line, versions and notes, whether its style and image came through,
// and the notes file as the running version serves it now.
constexpr const char* kReport = R"JS(fetch('data/notes.json').then(function (r) { return r.text(); })
  .then(function (notesFile) {
    function text(id) { return document.getElementById(id).textContent; }
    return {status: text('cache-status'), web: text('web-version'), notes: text('notes'), bridge: text('bridge'),
            logo: document.querySelector('img.logo').naturalWidth,
            bar: getComputedStyle(document.querySelector('.bar')).backgroundColor, notesFile: notesFile};
  }))JS";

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

std::string statusHas(const std::string& piece) {
  return "document.getElementById('cache-status').textContent.indexOf('" + piece + "') >= 0";
}
std::string notesHave(const std::string& piece) {
  return "document.getElementById('notes').textContent.indexOf('" + piece + "') >= 0";
}

class OfflineFirstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startServer();
    // The demo as installed; each start points it at the server's port.
    fs::copy(TIDEWELL_DEMO_APP, app(), fs::copy_options::recursive);
    shippedToken_ = Json::parse(readFile(www() / "manifest.json"))["manifest"]["versionToken"];
    shippedNotes_ = readFile(www() / "data/notes.json");
  }

  fs::path app() const { return folder_.path() / "app"; }
  fs::path www() const { return app() / "www"; }
  fs::path cacheFolder() const { return folder_.path() / "xdg/data/com.tidewell.demo/TWNativeCache"; }

  // Starts the server on the port it had before (the app's host name holds it) and publishes
  // again every version published so far.
  void startServer() {
    DevServerOptions options;
    options.root = folder_.path() / "server";
    options.hostNames = {kHost};
    options.port = port_;
    server_ = std::make_unique<DevServer>(options);
    server_->start();
    port_ = server_->port();
    for (const auto& [token, source] : published_) publishNow(token, source);
  }
  void stopServer() { server_.reset(); }
  DevServer& server() { return *server_; }

  // A version of the demo: the shipped files, with changes (absent content: the file is removed).
  fs::path makeVersion(const std::string& token,
                       const std::map<std::string, std::optional<std::string>>& changes) {
    fs::path source = folder_.path() / "versions" / token;
    fs::create_directories(source.parent_path());
    fs::copy(www(), source, fs::copy_options::recursive);
    for (const auto& [path, content] : changes) {
      if (content) {
        writeFile(source / path, *content);
      } else {
        fs::remove(source / path);
      }
    }
    return source;
  }
  std::shared_ptr<const DevWebAppVersion> publish(const std::string& token, const fs::path& source) {
    published_.emplace_back(token, source);
    return publishNow(token, source);
  }

  // One start of the app, until the page's condition holds.
  Session start(const std::string& until, const std::string& report = kReport) {
    const fs::path logFile = folder_.path() / ("session-" + std::to_string(++sessions_) + ".log");
    const std::string server = std::string(kHost) + ":" + std::to_string(port_);
    std::vector<std::string> arguments = {TIDEWELL_SESSION_BINARY,
                                          app().string(),
                                          "--until",
                                          until,
                                          "--report",
                                          report,
                                          "--limit",
                                          "30",
                                          "--server",
                                          server};
    const fs::path xdg = folder_.path() / "xdg";
    std::map<std::string, std::string> overrides = {
        {"XDG_DATA_HOME", (xdg / "data").string()},
        {"XDG_CONFIG_HOME", (xdg / "config").string()},
        {"TIDEWELL_CA_FILE", (folder_.path() / "server/ca.pem").string()},
        {"TIDEWELL_RESOLVE", std::string(kHost) + ":" + std::to_string(port_) + ":127.0.0.1"},
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      std::string text = *entry;
      if (!overrides.count(text.substr(0, text.find('=')))) environment.push_back(text);
    }
    for (const auto& [name, value] : overrides) environment.push_back(name + "=" + value);

    Session session;
    int out[2];
    if (pipe(out) != 0) return session;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    auto pointers = [](std::vector<std::string>& texts) {
      std::vector<char*> list;
      for (auto& text : texts) list.push_back(text.data());
      list.push_back(nullptr);
      return list;
    };
    auto argv = pointers(arguments);
    auto envp = pointers(environment);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string output;
    std::array<char, 4096> buffer{};
    for (ssize_t n; spawned == 0 && (n = read(out[0], buffer.data(), buffer.size())) > 0;) {
      output.append(buffer.data(), static_cast<size_t>(n));
    }
    close(out[0]);
    if (spawned != 0) return session;
    int status = 0;
    waitpid(child, &status, 0);
    session.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    const size_t at = output.rfind("report: ");
    if (at != std::string::npos) {
      session.report = Json::parse(output.substr(at + 8, output.find('\n', at) - at - 8), nullptr, false);
    }
    session.log = readFile(logFile);
    const std::string marker = "CONSOLE LOG [cache] ";
    std::istringstream lines(session.log);
    for (std::string line; std::getline(lines, line);) {
      const size_t found = line.find(marker);
      if (found != std::string::npos) session.updates.push_back(line.substr(found + marker.size()));
    }
    return session;
  }

  // Requests for a path of the app, leaving out the page's own look at the server's newest manifest.
  std::vector<DevRecordedRequest> requestsFor(const std::string& relativePath) {
    std::vector<DevRecordedRequest> found;
    for (auto& request : server().requests().forPath(std::string("/") + kApp + "/" + relativePath)) {
      if (!request.query.starts_with("_ts=")) found.push_back(std::move(request));
    }
    return found;
  }

  // The files in the cache folder holding exactly content.
  std::vector<fs::path> cachedFilesWith(const std::string& content) const {
    std::vector<fs::path> found;
    if (!fs::exists(cacheFolder())) return found;
    for (const auto& item : fs::recursive_directory_iterator(cacheFolder())) {
      if (item.is_regular_file() && item.path().extension() != ".plist" && readFile(item.path()) == content) {
        found.push_back(item.path());
      }
    }
    return found;
  }

  // The demo's next version, whose only change is the release notes (notes), published and cached
  // by a running app that switches to it.
  Session updateTo(const std::string& token, const std::string& notes) {
    publish(token, makeVersion(token, {{"data/notes.json", notes}}));
    return start(statusHas("Version " + token + " is up to date") + " && " +
                 "document.getElementById('notes').textContent === " + Json(firstNoteOf(notes)).dump());
  }

  // The first note as the page lists it.
  static std::string firstNoteOf(const std::string& notes) {
    const Json first = Json::parse(notes).at(0);
    return first["version"].get<std::string>() + ": " + first["text"].get<std::string>();
  }

  TempDir folder_;
  std::unique_ptr<DevServer> server_;
  int port_ = 0;
  int sessions_ = 0;
  std::vector<std::pair<std::string, fs::path>> published_;
  std::string shippedToken_;
  std::string shippedNotes_;

 private:
  std::shared_ptr<const DevWebAppVersion> publishNow(const std::string& token, const fs::path& source) {
    DevPublishOptions options;
    options.versionToken = token;
    return server_->publish(kApp, source, options);
  }
};

std::string notesOf(const std::string& version) {
  return R"([{"version": ")" + version + R"(", "text": "Release )" + version + R"("}])" + "\n";
}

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

size_t indexOf(const std::vector<std::string>& lines, const std::string& piece) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (contains(lines[i], piece)) return i;
  }
  return lines.size();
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
  EXPECT_TRUE(cachedFilesWith("[\"not the notes\"]").empty());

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
