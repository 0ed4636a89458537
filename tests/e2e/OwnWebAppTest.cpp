// A web app nobody wrote for the shell, end to end: plain HTML, CSS and JavaScript, a web font, an
// SVG, a few dozen pictures in folders and a relative link to a second page, with no line of
// shell-specific code. tidewell-manifest writes its shipped manifest and the real shell runs it
// offline with no server at all; tidewell-manifest publishes its version 2 for nginx, a plain
// static HTTPS host (no development server anywhere), and the shell caches it, switches and shows
// it again offline; the desktop's own tools hand a deep link to a running shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/devserver/DevCertificateAuthority.h"
#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/StableHash.h"
#include "platform/image/ImageDecoder.h"
#include "tests/test_util/ChildProcess.h"
#include "tests/test_util/NginxServer.h"
#include "tests/test_util/TempDir.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kHost = "plain.tidewell.test";
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

std::string readFile(const fs::path& path) { return readWholeFile(path).value_or(""); }

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

struct Outcome {
  int status = -1;
  std::string log;  // the program's stderr (and stdout, when read)
  Json report;      // a session's report
};

// Every file of the folder by path, "manifest.json" left out.
std::vector<std::string> filesOf(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string path = fs::relative(item.path(), folder).generic_string();
    if (item.is_regular_file() && path != "manifest.json") files.push_back(path);
  }
  return files;
}

// How many pixels of the picture have the colour (within a small tolerance).
size_t pixelsOfColour(const Bitmap& picture, int red, int green, int blue) {
  size_t count = 0;
  for (uint32_t y = 0; y < picture.height; ++y) {
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t* pixel = picture.pixelAt(x, y);
      count +=
          std::abs(pixel[0] - red) <= 2 && std::abs(pixel[1] - green) <= 2 && std::abs(pixel[2] - blue) <= 2;
    }
  }
  return count;
}

// Walks from the start page to the second page by its link, once the start page shows all it has.
constexpr const char* kVisitSecondPage = R"JS((function () {
  if (document.readyState !== 'complete') { return false; }
  if (location.pathname.endsWith('/pages/second.html')) { return true; }
  var images = Array.prototype.slice.call(document.images);
  var shown = images.length === 33 && images.every(function (i) { return i.complete && i.naturalWidth > 0; });
  // Once: a click while the page is on its way would start the navigation again.
  if (shown && document.fonts.status === 'loaded' && !window.clicked) {
    window.clicked = true;
    document.getElementById('second-link').click();
  }
  return false;
})())JS";

constexpr const char* kSecondPageReport = R"JS(document.fonts.ready.then(function () {
  return {path: location.pathname, title: document.getElementById('title').textContent,
          version: document.getElementById('version').textContent,
          banner: getComputedStyle(document.querySelector('.banner')).backgroundColor,
          logo: document.querySelector('img.logo').naturalWidth,
          fonts: Array.from(document.fonts).map(function (f) { return f.family + ' ' + f.status; })};
}))JS";

class OwnWebAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app as its developer has it: the fixture, a few dozen pictures in folders and a font.
    fs::copy(fs::path(TIDEWELL_PLAIN_APP), app(), fs::copy_options::recursive);
    for (int row = 1; row <= 4; ++row) {
      for (int column = 1; column <= 8; ++column) {
        folder_.write(
            "app/www/tiles/row-" + std::to_string(row) + "/tile-" + std::to_string(column) + ".svg",
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\"><rect width=\"40\" "
            "height=\"40\" fill=\"rgb(" +
                std::to_string(row * 50) + "," + std::to_string(column * 25) + ",90)\"/></svg>");
      }
    }
    fs::create_directories(www() / "fonts");
    fs::copy_file(kFont, www() / "fonts/body.ttf");
    ASSERT_EQ(run({TIDEWELL_MANIFEST_BINARY, "Plain", www().string()}).status, 0);

    // A fresh install: the app's data in the test's folder.
    for (const char* name : {"DATA", "CONFIG", "CACHE"}) {
      const fs::path folder = folder_.path() / "xdg" / name;
      setenv((std::string("XDG_") + name + "_HOME").c_str(), folder.c_str(), 1);
    }
  }

  fs::path app() const { return folder_.path() / "app"; }
  fs::path www() const { return app() / "www"; }

  // Runs a program to its end; its stderr is the outcome's log.
  Outcome run(const std::vector<std::string>& arguments,
              std::chrono::seconds limit = std::chrono::seconds(120)) {
    const fs::path log = folder_.path() / ("run-" + std::to_string(++runs_) + ".log");
    ChildProcess child = spawnChild(arguments, log, false);
    Outcome outcome;
    if (child.pid < 0) return outcome;
    const int status = waitForChild(child.pid, limit);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.log = readFile(log);
    return outcome;
  }

  // One start of the app in the shell, watched: until the page's condition holds, then its report.
  Outcome session(const std::string& until, const std::string& report,
                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {
        TIDEWELL_SESSION_BINARY, app().string(), "--until", until, "--report", report, "--limit", "45"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const fs::path log = folder_.path() / ("session-" + std::to_string(++runs_) + ".log");
    ChildProcess child = spawnChild(arguments, log, true);
    Outcome outcome;
    if (child.pid < 0) return outcome;
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child.output)) > 0;) output.append(buffer, n);
    std::fclose(child.output);
    const int status = waitForChild(child.pid, std::chrono::seconds(90));
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.log = readFile(log) + output;
    const size_t at = output.rfind("report: ");
    if (at != std::string::npos) {
      outcome.report = Json::parse(output.substr(at + 8, output.find('\n', at) - at - 8), nullptr, false);
    }
    return outcome;
  }

  TempDir folder_;
  int runs_ = 0;
};

TEST_F(OwnWebAppTest, RunsOfflineFromItsShippedCopyWithNoServerAtAll) {
  const fs::path screenshot = folder_.path() / "screenshot.png";
  // Quits once nothing is left to load, so the picture holds all of the page.
  Outcome shown = run({TIDEWELL_SHELL_BINARY, app().string(), "--quit-when", "idle", "--timeout", "60",
                       "--screenshot", screenshot.string()});
  ASSERT_EQ(shown.status, 0) << shown.log;
  EXPECT_TRUE(contains(shown.log, "the app is idle")) << shown.log;

  // The page shows: its banner, its logo and its tiles, not a white window.
  const std::string png = readFile(screenshot);
  const auto decoded =
      ImageDecoder().decode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(decoded.image) << decoded.error;
  const Bitmap& picture = decoded.image->bitmap;
  EXPECT_GT(pixelsOfColour(picture, 20, 90, 160), picture.width * 40) << "the banner";
  EXPECT_GT(pixelsOfColour(picture, 0xf2, 0xb6, 0x32), 400u) << "the logo";
  EXPECT_GT(pixelsOfColour(picture, 200, 200, 90), 1000u) << "the last tile";

  // Every file the start page uses came from the shipped copy; no request went anywhere else.
  EXPECT_FALSE(contains(shown.log, "Unable to find resource")) << shown.log;
  const auto manifest = Json::parse(readFile(www() / "manifest.json"))["manifest"];
  for (const std::string& path : filesOf(www())) {
    if (path == "pages/second.html") continue;  // not asked for by the start page
    const std::string url = "/Plain/" + path + manifest["urlVersions"]["/Plain/" + path].get<std::string>();
    EXPECT_TRUE(contains(shown.log, "Resource loaded from cache " + url)) << url;
  }
  // And what the page writes on its console is in the shell's log.
  EXPECT_TRUE(contains(shown.log, "Plain App 1 shows 32 tiles")) << shown.log;

  // The second page, by its relative link, offline too.
  Outcome second = session(kVisitSecondPage, kSecondPageReport);
  ASSERT_EQ(second.status, 0) << second.report.dump() << "\n" << second.log;
  EXPECT_EQ(second.report["path"], "/Plain/pages/second.html");
  EXPECT_EQ(second.report["title"], "The second page");
  EXPECT_EQ(second.report["version"], "version 1");
  EXPECT_EQ(second.report["banner"], "rgb(20, 90, 160)");
  EXPECT_GT(second.report["logo"].get<int>(), 0);
  EXPECT_EQ(second.report["fonts"], Json::array({"PlainBody loaded"}));
  EXPECT_FALSE(contains(second.log, "Unable to find resource")) << second.log;
}

TEST_F(OwnWebAppTest, AVersionPublishedForAStaticHostIsCachedSwitchedToAndShownOfflineAtTheNextStart) {
  // Version 2: another version script and second page, published by the command for any host.
  const fs::path version2 = folder_.path() / "v2";
  fs::copy(www(), version2, fs::copy_options::recursive);
  folder_.write("v2/js/version.js", "window.APP_VERSION = '2';\n");
  std::string second = folder_.read("v2/pages/second.html");
  second.replace(second.find("The second page<"), 15, "The second page, version 2");
  folder_.write("v2/pages/second.html", second);
  const fs::path site = folder_.path() / "site";
  ASSERT_EQ(run({TIDEWELL_MANIFEST_BINARY, "publish", "Plain", version2.string(), site.string()}).status, 0);
  const std::string token2 = Json::parse(readFile(site / "Plain/manifest.json"))["manifest"]["versionToken"];

  // nginx serves the tree as it is, over HTTPS with a certificate from the test's own CA.
  const DevCertificateAuthority authority(folder_.path() / "ca", {kHost});
  auto nginx = std::make_unique<NginxServer>(NginxServer::Options{
      site, folder_.path() / "nginx", authority.serverCertificateFile(), authority.serverKeyFile()});
  const std::string server = std::string(kHost) + ":" + std::to_string(nginx->httpsPort());
  setenv("TIDEWELL_CA_FILE", authority.caFile().c_str(), 1);
  setenv("TIDEWELL_RESOLVE", (server + ":127.0.0.1").c_str(), 1);

  // The shell runs the shipped version, caches version 2, switches to it and quits once its
  // updater says the page is the server's newest version.
  Outcome updated = run({TIDEWELL_SHELL_BINARY, app().string(), "--server", "https://" + server,
                         "--quit-when", "updated", "--timeout", "90"});
  ASSERT_EQ(updated.status, 0) << updated.log;
  EXPECT_TRUE(contains(updated.log, "Cache was swapped with success")) << updated.log;
  EXPECT_TRUE(contains(updated.log, "the update has settled: current (Version " + token2 + " is up to date)"))
      << updated.log;
  // The new version's first page, with no shell code either, passes its trial at its load event.
  EXPECT_TRUE(contains(updated.log, "Version " + token2 + " started healthy")) << updated.log;
  EXPECT_FALSE(contains(updated.log, "did not start healthy")) << updated.log;

  // No server any more: the next start shows version 2, both pages, from the cache.
  nginx.reset();
  Outcome offline = session(kVisitSecondPage, kSecondPageReport, {"--server", server});
  ASSERT_EQ(offline.status, 0) << offline.report.dump() << "\n" << offline.log;
  EXPECT_EQ(offline.report["title"], "The second page, version 2");
  EXPECT_EQ(offline.report["version"], "version 2");
  EXPECT_EQ(offline.report["banner"], "rgb(20, 90, 160)");
  EXPECT_EQ(offline.report["fonts"], Json::array({"PlainBody loaded"}));
  EXPECT_TRUE(contains(offline.log, "[cache] Offline: running version " + token2)) << offline.log;
  EXPECT_FALSE(contains(offline.log, "Unable to find resource")) << offline.log;
}

TEST_F(OwnWebAppTest, AnUpdateKilledHalfWayGoesOnAtTheNextStartAndFetchesOnlyTheRest) {
  // Version 2 adds 120 data files; nginx sends each answer at 40 KB/s, so caching them takes a few
  // seconds, and the shell is killed (SIGKILL) once nginx has sent at least 40 % of them.
  const fs::path version2 = folder_.path() / "v2";
  fs::copy(www(), version2, fs::copy_options::recursive);
  folder_.write("v2/js/version.js", "window.APP_VERSION = '2';\n");
  constexpr int kItems = 120;
  std::vector<std::string> items;
  for (int i = 0; i < kItems; ++i) {
    items.push_back("data/item-" + std::to_string(i) + ".json");
    std::string content = "{\"item\": " + std::to_string(i) + ", \"text\": \"";
    while (content.size() < 6000) content += "item " + std::to_string(i) + " of version 2. ";
    folder_.write("v2/" + items.back(), content + "\"}\n");
  }
  const fs::path site = folder_.path() / "site";
  ASSERT_EQ(run({TIDEWELL_MANIFEST_BINARY, "publish", "Plain", version2.string(), site.string()}).status, 0);
  const Json manifest = Json::parse(readFile(site / "Plain/manifest.json"))["manifest"];
  const std::string token2 = manifest["versionToken"];

  const DevCertificateAuthority authority(folder_.path() / "ca", {kHost});
  NginxServer::Options options{site, folder_.path() / "nginx", authority.serverCertificateFile(),
                               authority.serverKeyFile()};
  options.accessLog = true;
  options.limitRateBytesPerSecond = 40 * 1024;
  NginxServer nginx(options);
  const std::string server = std::string(kHost) + ":" + std::to_string(nginx.httpsPort());
  setenv("TIDEWELL_CA_FILE", authority.caFile().c_str(), 1);
  setenv("TIDEWELL_RESOLVE", (server + ":127.0.0.1").c_str(), 1);
  auto itemRequests = [&](size_t from) {
    std::vector<std::string> asked;
    const auto requests = nginx.requests();
    for (size_t i = from; i < requests.size(); ++i) {
      const std::string path = requests[i].uri.substr(0, requests[i].uri.find('?'));
      if (path.starts_with("/Plain/data/")) asked.push_back(path.substr(std::string("/Plain/").size()));
    }
    return asked;
  };

  const fs::path firstLog = folder_.path() / "killed.log";
  ChildProcess first = spawnChild({TIDEWELL_SHELL_BINARY, app().string(), "--server", "https://" + server,
                                   "--quit-when", "updated", "--timeout", "120"},
                                  firstLog, false);
  ASSERT_GT(first.pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (itemRequests(0).size() < kItems * 4 / 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(first.pid, SIGKILL);
  waitForChild(first.pid, std::chrono::seconds(30));
  ASSERT_GE(itemRequests(0).size(), size_t{kItems * 4 / 10}) << readFile(firstLog);
  ASSERT_LT(itemRequests(0).size(), size_t{kItems}) << "the download ended before the kill";

  // What the killed run stored, each under the name the cache gives it.
  const fs::path data = folder_.path() / "xdg/DATA/com.example.plainapp/TWNativeCache";
  const fs::path appFolder = data / applicationKey(server, "Plain");
  std::set<std::string> held;
  for (const auto& item : items) {
    const std::string url = "/Plain/" + item + manifest["urlVersions"]["/Plain/" + item].get<std::string>();
    if (fs::exists(appFolder / std::to_string(stableHash64(url)))) held.insert(item);
  }
  EXPECT_GE(held.size(), size_t{kItems * 4 / 10} - 5) << "at most the transfers in flight were lost";

  // The cache tool says where the update stands.
  const std::string cacheTool = std::string(TIDEWELL_CACHE_BINARY) + " com.example.plainapp ";
  const std::string statusText = outputOfCommand(cacheTool + "status 2>&1; echo \"exit $?\"");
  const std::string verifyText = outputOfCommand(cacheTool + "verify 2>&1; echo \"exit $?\"");
  EXPECT_TRUE(contains(statusText, "exit 0")) << statusText;
  EXPECT_TRUE(contains(verifyText, "exit 0")) << verifyText;
  EXPECT_TRUE(contains(statusText, token2 + ": in progress")) << statusText;
  EXPECT_TRUE(contains(statusText, "files held (the next start goes on from there)")) << statusText;
  EXPECT_TRUE(contains(verifyText, "version " + token2 + " in progress: ")) << verifyText;

  // The next start goes on: it asks nginx for exactly the data files the killed run had not stored.
  const size_t before = nginx.requests().size();
  Outcome resumed = run({TIDEWELL_SHELL_BINARY, app().string(), "--server", "https://" + server,
                         "--quit-when", "updated", "--timeout", "90"});
  ASSERT_EQ(resumed.status, 0) << resumed.log;
  EXPECT_TRUE(contains(resumed.log, "Resuming caching operation for version: " + token2)) << resumed.log;
  EXPECT_TRUE(contains(resumed.log, "the update has settled: current (Version " + token2 + " is up to date)"))
      << resumed.log;
  std::vector<std::string> asked = itemRequests(before);
  std::sort(asked.begin(), asked.end());
  std::vector<std::string> rest;
  for (const auto& item : items) {
    if (!held.count(item)) rest.push_back(item);
  }
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(asked, rest);
  // Nothing half written is left.
  for (const auto& file : fs::directory_iterator(appFolder)) {
    EXPECT_FALSE(file.path().filename().string().starts_with("tidewell-download-")) << file.path();
  }
}

TEST_F(OwnWebAppTest, AnInstalledShellRunsTheAppWithTheUpdaterInstalledBesideIt) {
  const fs::path prefix = folder_.path() / "prefix";
  ASSERT_EQ(run({CMAKE_COMMAND, "--install", TIDEWELL_BUILD_DIR, "--prefix", prefix.string()}).status, 0);
  for (const char* file : {"bin/tidewell-shell", "bin/tidewell-manifest", "bin/tidewell-devserver",
                           "share/tidewell/web/tidewell-updater.js"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  // The updater the installed shell runs is the installed one, not the source tree's.
  std::ofstream(prefix / "share/tidewell/web/tidewell-updater.js", std::ios::app)
      << "\nconsole.info('the installed updater runs');\n";

  // No server: the updater settles offline, which an update-waiting run reports with status 4.
  Outcome offline = run({(prefix / "bin/tidewell-shell").string(), app().string(), "--quit-when", "updated",
                         "--timeout", "60"});
  EXPECT_EQ(offline.status, 4) << offline.log;
  EXPECT_TRUE(contains(offline.log, "the installed updater runs")) << offline.log;
  EXPECT_TRUE(contains(offline.log, "the update has settled: offline")) << offline.log;
}

// Polls the file until it holds every piece or limit passes.
bool waitForLog(const fs::path& file, const std::vector<std::string>& pieces, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = readFile(file);
    bool all = true;
    for (const auto& piece : pieces) all = all && contains(text, piece);
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST_F(OwnWebAppTest, ADesktopEntryHandsALinkOpenedByTheDesktopToTheRunningApp) {
  // The demo in a folder whose name the entry must quote: a blank, "$" and "%".
  const fs::path demo = folder_.path() / "my apps $HOME 100%" / "demo";
  fs::create_directories(demo.parent_path());
  fs::copy(TIDEWELL_DEMO_APP, demo, fs::copy_options::recursive);
  const fs::path entry = folder_.path() / "xdg/DATA/applications/com.tidewell.demo.desktop";

  ASSERT_EQ(run({TIDEWELL_SHELL_BINARY, "--install-desktop-entry", demo.string()}).status, 0);
  ASSERT_TRUE(fs::is_regular_file(entry));
  EXPECT_TRUE(contains(readFile(entry), "Name=Tidewell Demo\n")) << readFile(entry);
  EXPECT_TRUE(contains(readFile(entry), "MimeType=x-scheme-handler/tidewelldemo;\n")) << readFile(entry);
  EXPECT_TRUE(contains(readFile(entry), "Icon=" + (demo / "www/img/logo.svg").string() + "\n"))
      << readFile(entry);
  EXPECT_EQ(run({"/usr/bin/desktop-file-validate", entry.string()}).status, 0) << readFile(entry);
  EXPECT_EQ(outputOfCommand("xdg-mime query default x-scheme-handler/tidewelldemo"),
            "com.tidewell.demo.desktop\n");

  // The app runs; the desktop opens one of its links.
  const fs::path log = folder_.path() / "running.log";
  ChildProcess running = spawnChild({TIDEWELL_SHELL_BINARY, demo.string()}, log, false);
  ASSERT_GT(running.pid, 0);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      waitForChild(pid, std::chrono::seconds(30));
    }
  } stop{running.pid};
  ASSERT_TRUE(waitForLog(log, {"the page is ready"}, std::chrono::seconds(60))) << readFile(log);

  EXPECT_EQ(run({"/usr/bin/gio", "open", "tidewelldemo://Demo/about.html?from=desktop"}).status, 0);
  // The link reached the running shell (the started one handed it over and ended), which loaded
  // the page it names.
  EXPECT_TRUE(waitForLog(log,
                         {"a later start handed over the link tidewelldemo://Demo/about.html?from=desktop",
                          "The demo shows /Demo/about.html"},
                         std::chrono::seconds(60)))
      << readFile(log);

  ASSERT_EQ(run({TIDEWELL_SHELL_BINARY, "--uninstall-desktop-entry", demo.string()}).status, 0);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(outputOfCommand("xdg-mime query default x-scheme-handler/tidewelldemo"), "");
}

}  // namespace
}  // namespace tw::test
