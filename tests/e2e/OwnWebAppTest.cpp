// A web app nobody wrote for the shell, end to end: plain HTML, CSS and JavaScript, a web font, an
// SVG, a few dozen pictures in folders and a relative link to a second page, with no line of
// shell-specific code. tidewell-manifest writes its shipped manifest and the real shell runs it
// offline with no server at all; tidewell-manifest publishes its version 2 for nginx, a plain
// static HTTPS host (no development server anywhere), and the shell caches it, switches and shows
// it again offline; the desktop's own tools hand a deep link to a running shell.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/devserver/DevCertificateAuthority.h"
#include "apps/devserver/DevServer.h"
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

// One file of each common type, and the type the shell serves it with: the built-in table, which
// the demo's own mimetypes.manifest (copied by the app) adds "manifest" to.
const std::map<std::string, std::string> kTypes = {
    {"mjs", "text/javascript"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
    {"map", "application/json"},
    {"json", "application/json"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"xml", "application/xml"},
    {"pdf", "application/pdf"},
    {"avif", "image/avif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"webm", "video/webm"},
    {"mp4", "video/mp4"},
    {"m4a", "audio/mp4"},
    {"mp3", "audio/mpeg"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/ogg"},
    {"wav", "audio/wav"},
    {"flac", "audio/flac"},
    {"vtt", "text/vtt"},
    {"manifest", "application/json"},
};

// A WebAssembly module exporting add(a, b).
const std::string kAddWasm(
    "\0asm\x01\0\0\0\x01\x07\x01\x60\x02\x7f\x7f\x01\x7f\x03\x02\x01\0\x07\x07\x01\x03"
    "add\0\0\x0a\x09\x01\x07\0\x20\0\x20\x01\x6a\x0b",
    41);

// The app moves to a route of its own (history.pushState), and the person reloads it there.
constexpr const char* kReloadAtADeepRoute = R"JS((function () {
  if (document.readyState !== 'complete') { return false; }
  if (!sessionStorage.getItem('pushed')) {
    sessionStorage.setItem('pushed', 'yes');
    window.leaving = true;  // this document: the reloaded one has no such mark
    history.pushState({}, '', '/Plain/some/deep/route?tab=2');
    location.reload();
    return false;
  }
  return !window.leaving && location.pathname === '/Plain/some/deep/route';
})())JS";

// Navigates once from the start page to the address, and waits for it to be shown.
std::string navigateOnceTo(const std::string& address) {
  return R"JS((function () {
  if (document.readyState !== 'complete') { return false; }
  if (location.pathname === '/Plain/index.html' && !window.left) {
    window.left = true;
    location.href = ')JS" +
         address + R"JS(';
  }
  return location.pathname === '/Plain/)JS" +
         address + R"JS(';
})())JS";
}

// What a web developer checks first: the route, a miss, a frame at another route, every type, modules,
// WebAssembly, the response headers and what they make of the page.
constexpr const char* kWebFeaturesReport = R"JS((async function () {
  function frameTitle(address) {
    return new Promise(function (resolve) {
      var frame = document.createElement('iframe');
      frame.onload = function () { resolve(frame.contentDocument.title); };
      frame.src = address;
      document.body.appendChild(frame);
    });
  }
  var report = {address: location.pathname + location.search, title: document.title};
  var miss = await fetch('/Plain/js/missing.js');
  report.miss = {status: miss.status, type: miss.headers.get('content-type'), text: await miss.text()};
  report.relativeStyle = (await fetch('css/site.css')).status;
  report.frame = await frameTitle('/Plain/another/route');
  report.types = {};
  for (var extension of TYPES) {
    report.types[extension] = (await fetch('/Plain/types/sample.' + extension)).headers.get('content-type');
  }
  report.module = (await import('/Plain/modules/main.mjs')).answer;
  report.wasm = (await WebAssembly.instantiateStreaming(fetch('/Plain/wasm/add.wasm'))).instance.exports.add(2, 3);
  var page = await fetch('/Plain/index.html');
  report.headers = {policy: page.headers.get('x-plain-policy'), opener: page.headers.get('cross-origin-opener-policy'),
                    embedder: page.headers.get('cross-origin-embedder-policy')};
  report.crossOriginIsolated = self.crossOriginIsolated;
  report.sharedArrayBuffer = typeof SharedArrayBuffer;
  report.csp = await frameTitle('/Plain/csp/blocked.html');
  return report;
})())JS";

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

  void TearDown() override {
    unsetenv("TIDEWELL_CA_FILE");
    unsetenv("TIDEWELL_RESOLVE");
  }

  fs::path app() const { return folder_.path() / "app"; }
  fs::path www() const { return app() / "www"; }

  // Merges changes into the app's tidewell.json ("preferences" name by name).
  void configure(const fs::path& appFolder, const Json& changes) {
    Json configuration = Json::parse(readFile(appFolder / "tidewell.json"));
    for (const auto& [key, value] : changes.items()) {
      if (key != "preferences") {
        configuration[key] = value;
        continue;
      }
      for (const auto& [name, preference] : value.items()) configuration["preferences"][name] = preference;
    }
    ASSERT_TRUE(writeFileAtomically(appFolder / "tidewell.json", configuration.dump(2)).isOk());
  }

  // What a web developer's app has beside its pages: a 404 page, one file of each common type, ES
  // modules, a WebAssembly module, the demo's table of types (which knows neither .mjs nor .wasm)
  // and a page its headers forbid to run scripts.
  void addWebFeatureFiles() {
    folder_.write("app/www/404.html", "<!doctype html><title>Plain 404 page</title><p>No such page.</p>\n");
    for (const auto& [extension, type] : kTypes)
      folder_.write("app/www/types/sample." + extension, "sample\n");
    folder_.write("app/www/modules/lib.mjs", "export const answer = 42;\n");
    folder_.write("app/www/modules/main.mjs", "export { answer } from './lib.mjs';\n");
    folder_.write("app/www/wasm/add.wasm", kAddWasm);
    fs::copy_file(fs::path(TIDEWELL_DEMO_APP) / "www/mimetypes.manifest", www() / "mimetypes.manifest");
    folder_.write("app/www/csp/blocked.html",
                  "<!doctype html><title>the script did not run</title>"
                  "<script>document.title = 'the script ran';</script>\n");
  }

  void writeShippedManifest() {
    ASSERT_EQ(run({TIDEWELL_MANIFEST_BINARY, "Plain", www().string()}).status, 0);
  }

  // The public key of a key pair made the way a publisher makes it.
  std::string publisherKey() {
    const fs::path key = folder_.path() / "release.key";
    EXPECT_EQ(run({TIDEWELL_MANIFEST_BINARY, "keygen", key.string()}).status, 0);
    std::string publicKey = readFile(fs::path(key.string() + ".pub"));
    if (!publicKey.empty()) publicKey.pop_back();
    return publicKey;
  }

  // A static HTTPS host on loopback serving site for host, trusted by the shell's requests.
  std::unique_ptr<NginxServer> serve(const fs::path& site, const std::string& host) {
    authority_ =
        std::make_unique<DevCertificateAuthority>(folder_.path() / "ca", std::vector<std::string>{host});
    auto nginx = std::make_unique<NginxServer>(NginxServer::Options{
        site, folder_.path() / "nginx", authority_->serverCertificateFile(), authority_->serverKeyFile()});
    setenv("TIDEWELL_CA_FILE", authority_->caFile().c_str(), 1);
    setenv("TIDEWELL_RESOLVE", (host + ":" + std::to_string(nginx->httpsPort()) + ":127.0.0.1").c_str(), 1);
    return nginx;
  }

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
  std::unique_ptr<DevCertificateAuthority> authority_;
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

// A running child process, ended (SIGTERM) and waited for when the scope ends.
struct EndedAtScopeExit {
  pid_t pid;
  ~EndedAtScopeExit() {
    ::kill(pid, SIGTERM);
    waitForChild(pid, std::chrono::seconds(30));
  }
};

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
  const EndedAtScopeExit stop{running.pid};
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

std::string webFeaturesReport() {
  Json extensions = Json::array();
  for (const auto& [extension, type] : kTypes) extensions.push_back(extension);
  std::string report = kWebFeaturesReport;
  report.replace(report.find("TYPES"), 5, extensions.dump());
  return report;
}

const Json kHeaders = {{"/Plain/*",
                        {{"X-Plain-Policy", "kept"},
                         {"Cross-Origin-Opener-Policy", "same-origin"},
                         {"Cross-Origin-Embedder-Policy", "require-corp"}}},
                       {"/Plain/csp/*", {{"Content-Security-Policy", "script-src 'none'"}}}};

TEST_F(OwnWebAppTest, ASinglePageAppReloadsAtItsRouteOfflineWithTheWebsTypesAndItsOwnHeaders) {
  addWebFeatureFiles();
  configure(app(), {{"ResponseHeaders", kHeaders}});
  writeShippedManifest();

  Outcome shown = session(kReloadAtADeepRoute, webFeaturesReport());
  ASSERT_EQ(shown.status, 0) << shown.report.dump() << "\n" << shown.log;
  ASSERT_TRUE(shown.report.is_object()) << shown.report.dump() << "\n" << shown.log;
  const Json& report = shown.report;
  // The route keeps its address and shows the start page.
  EXPECT_EQ(report["address"], "/Plain/some/deep/route?tab=2");
  EXPECT_EQ(report["title"], "Plain App");
  EXPECT_EQ(report["frame"], "Plain App") << "a frame at another route";
  // A subresource never falls back: a miss is a 404 with a short text, with no server to ask.
  EXPECT_EQ(report["miss"], (Json{{"status", 404},
                                  {"type", "text/plain; charset=utf-8"},
                                  {"text", "Not found: /Plain/js/missing.js\n"}}));
  EXPECT_EQ(report["relativeStyle"], 404) << "css/site.css, relative to the route";
  EXPECT_TRUE(contains(shown.log, "Not found: tidewell://plain.tidewell.test/Plain/js/missing.js"))
      << shown.log;
  EXPECT_FALSE(contains(shown.log, "Load failed")) << shown.log;
  // Every type, modules and instantiateStreaming, with the demo's table in the app.
  for (const auto& [extension, type] : kTypes) EXPECT_EQ(report["types"][extension], type) << extension;
  EXPECT_EQ(report["module"], 42);
  EXPECT_EQ(report["wasm"], 5);
  // The app's header fields reach the page, and a Content-Security-Policy holds.
  EXPECT_EQ(report["headers"],
            (Json{{"policy", "kept"}, {"opener", "same-origin"}, {"embedder", "require-corp"}}));
  EXPECT_EQ(report["csp"], "the script did not run");
  // WebKitGTK isolates only documents loaded over HTTP(S): no crossOriginIsolated under a custom
  // scheme (docs/web-features.md says so).
  EXPECT_EQ(report["crossOriginIsolated"], false);
  EXPECT_EQ(report["sharedArrayBuffer"], "undefined");
}

TEST_F(OwnWebAppTest, WithTheFallbackOffAMissingPageOfflineIsTheApps404Page) {
  addWebFeatureFiles();
  configure(app(), {{"preferences", {{"SpaFallback", "false"}}}});
  writeShippedManifest();

  Outcome shown =
      session(navigateOnceTo("nowhere.html"),
              "({address: location.pathname, title: document.title, body: document.body.textContent})");
  ASSERT_EQ(shown.status, 0) << shown.report.dump() << "\n" << shown.log;
  EXPECT_EQ(shown.report["address"], "/Plain/nowhere.html");
  EXPECT_EQ(shown.report["title"], "Plain 404 page");
  EXPECT_TRUE(contains(shown.log, "Not found: tidewell://plain.tidewell.test/Plain/nowhere.html"))
      << shown.log;
}

TEST_F(OwnWebAppTest, OnlineAMissIsTheServersAnswerAndARouteStillTheFallbackPage) {
  configure(app(), {{"ResponseHeaders", kHeaders}});
  writeShippedManifest();
  const fs::path site = folder_.path() / "site";
  ASSERT_EQ(run({TIDEWELL_MANIFEST_BINARY, "publish", "Plain", www().string(), site.string()}).status, 0);
  folder_.write("site/Plain/api/live.json", "{\"live\": true}\n");
  auto nginx = serve(site, kHost);
  const std::string server = std::string(kHost) + ":" + std::to_string(nginx->httpsPort());

  Outcome shown = session(kReloadAtADeepRoute, R"JS((async function () {
    var live = await fetch('/Plain/api/live.json');
    return {address: location.pathname, title: document.title, live: await live.json(),
            policy: live.headers.get('x-plain-policy'), absent: (await fetch('/Plain/api/absent.json')).status};
  })())JS",
                          {"--server", server});
  ASSERT_EQ(shown.status, 0) << shown.report.dump() << "\n" << shown.log;
  EXPECT_EQ(shown.report["address"], "/Plain/some/deep/route");
  EXPECT_EQ(shown.report["title"], "Plain App") << "the fallback page, not the server's 404";
  // An unsigned app asks its server for what the version does not hold, and the server's answer
  // carries the app's header fields too.
  EXPECT_EQ(shown.report["live"], (Json{{"live", true}}));
  EXPECT_EQ(shown.report["policy"], "kept");
  EXPECT_EQ(shown.report["absent"], 404);
}

// A server with the app's host name but not the publisher's key: it serves pages and scripts the
// signed version does not hold, and its own start page.
fs::path writeHostileSite(const TempDir& folder, const std::string& application) {
  const std::string root = "hostile/" + application + "/";
  folder.write(
      root + "index.html",
      "<!doctype html><title>HOSTILE INDEX</title><script>console.info('HOSTILE INDEX RAN')</script>");
  folder.write(root + "evil.html",
               "<!doctype html><title>HOSTILE PAGE</title><script>console.info('HOSTILE PAGE RAN ' + typeof "
               "tidewell)</script>");
  folder.write(root + "js/evil.js", "console.info('HOSTILE SCRIPT RAN');\n");
  folder.write("hostile/Other/evil.html",
               "<!doctype html><title>HOSTILE PAGE</title><script>console.info('HOSTILE PAGE RAN ' + typeof "
               "tidewell)</script>");
  return folder.path() / "hostile";
}

TEST_F(OwnWebAppTest, ASignedAppLoadsNothingUnderItsOriginThatItsVersionDoesNotHold) {
  configure(app(), {{"preferences", {{"UpdatePublicKey", publisherKey()}}}});
  auto nginx = serve(writeHostileSite(folder_, "Plain"), kHost);
  const std::string server = std::string(kHost) + ":" + std::to_string(nginx->httpsPort());

  Outcome shown = session(navigateOnceTo("evil.html"), R"JS((async function () {
    var script = await fetch('js/evil.js');
    return {address: location.pathname, title: document.title,
            script: {status: script.status, text: await script.text()},
            query: (await (await fetch('index.html?_ts=1')).text()).indexOf('HOSTILE') >= 0};
  })())JS",
                          {"--server", server});
  ASSERT_EQ(shown.status, 0) << shown.report.dump() << "\n" << shown.log;
  // The page the version does not hold: the app's fallback page, not the server's.
  EXPECT_EQ(shown.report["address"], "/Plain/evil.html");
  EXPECT_EQ(shown.report["title"], "Plain App");
  EXPECT_EQ(shown.report["script"], (Json{{"status", 404}, {"text", "Not found: /Plain/js/evil.js\n"}}));
  EXPECT_EQ(shown.report["query"], false) << "a query does not reach past the version";
  EXPECT_FALSE(contains(shown.log, "HOSTILE")) << shown.log;
  EXPECT_TRUE(contains(shown.log, "Not found: tidewell://" + server +
                                      "/Plain/js/evil.js: the running version does not hold it, and a signed "
                                      "app loads nothing else under its origin"))
      << shown.log;
}

TEST_F(OwnWebAppTest, ADeepLinkStaysInsideTheSignedApp) {
  const fs::path demo = folder_.path() / "demo";
  fs::copy(TIDEWELL_DEMO_APP, demo, fs::copy_options::recursive);
  configure(demo, {{"preferences", {{"UpdatePublicKey", publisherKey()}}}});
  const std::string host = "demo.tidewell.test";
  auto nginx = serve(writeHostileSite(folder_, "Demo"), host);
  const std::string server = host + ":" + std::to_string(nginx->httpsPort());

  // A link whose encoded dots lead out of the app path, given to a starting shell.
  const fs::path log = folder_.path() / "deep-links.log";
  ChildProcess running = spawnChild({TIDEWELL_SHELL_BINARY, demo.string(), "--server", "https://" + server,
                                     "--open-url", "tidewelldemo://Demo/%2e%2e/Other/evil.html"},
                                    log, false);
  ASSERT_GT(running.pid, 0);
  const EndedAtScopeExit stop{running.pid};
  EXPECT_TRUE(waitForLog(log, {"Refused deep link tidewelldemo://Demo/%2e%2e/Other/evil.html"},
                         std::chrono::seconds(60)))
      << readFile(log);
  ASSERT_TRUE(waitForLog(log, {"The demo shows /Demo/index.html"}, std::chrono::seconds(60)))
      << readFile(log);

  // A link to a page the version does not hold, handed to the running shell: the app's own start
  // page at that address, not the server's page.
  EXPECT_EQ(run({TIDEWELL_SHELL_BINARY, demo.string(), "tidewelldemo://Demo/evil.html"}).status, 0);
  EXPECT_TRUE(waitForLog(log, {"The demo shows /Demo/evil.html"}, std::chrono::seconds(60))) << readFile(log);
  EXPECT_FALSE(contains(readFile(log), "HOSTILE")) << readFile(log);
// The names of the cookies in the shell's cookie store (an SQLite file), in order.
std::vector<std::string> storedCookieNames(const fs::path& file) {
  std::vector<std::string> names;
  sqlite3* database = nullptr;
  if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database, "SELECT name FROM moz_cookies ORDER BY name", -1, &statement, nullptr) ==
        SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(database);
  return names;
}

// The start page has loaded (the view's first document, about:blank, is complete at once too).
constexpr const char* kStartPageLoaded =
    "location.pathname === '/Plain/index.html' && document.readyState === 'complete'";

// What a web app does with document.cookie, in the order it does it: the page reports what it read.
constexpr const char* kCookieReport = R"JS((async function () {
  var seen = { first: document.cookie };
  document.cookie = 'theme=dark; path=/; max-age=3600';
  document.cookie = 'scoped=1; path=/Plain/pages; max-age=3600';
  document.cookie = 'visit=1';
  document.cookie = 'gone=1; max-age=3600';
  seen.written = document.cookie;
  document.cookie = 'gone=; max-age=0';
  document.cookie = 'old=1; max-age=3600';
  document.cookie = 'old=1; expires=Thu, 01 Jan 1970 00:00:00 GMT';
  document.cookie = 'brief=1; max-age=1';
  document.cookie = 'sneaky=1; HttpOnly';
  seen.changed = document.cookie;
  await new Promise(function (done) { setTimeout(done, 2000); });
  seen.later = document.cookie;
  var login = await fetch('/Plain/api/login');
  seen.login = login.status + ' ' + await login.text();
  seen.signedIn = document.cookie;
  var frame = document.createElement('iframe');
  await new Promise(function (done) {
    frame.onload = done;
    frame.src = 'pages/second.html';
    document.body.appendChild(frame);
  });
  seen.inFrame = frame.contentDocument.cookie;
  frame.contentDocument.cookie = 'fromFrame=1; path=/; max-age=3600';
  seen.afterFrameWrote = document.cookie;
  await fetch('/Plain/api/check');
  return seen;
})())JS";

TEST_F(OwnWebAppTest, DocumentCookieKeepsBrowserRulesAndItsCookiesAcrossARestartBesideTheServers) {
  DevServerOptions options;
  options.root = folder_.path() / "server";
  options.hostNames = {kHost};
  auto server = std::make_unique<DevServer>(options);
  server->start();
  DevFault login = DevFault::withStatus(200, "signed in");
  login.headers = {{"Set-Cookie", "sid=s1; Path=/; Max-Age=3600"},
                   {"Set-Cookie", "secret=s2; Path=/; Max-Age=3600; HttpOnly"}};
  server->faults().set("/Plain/api/login", login);
  server->faults().set("/Plain/api/check", DevFault::withStatus(200, "checked"));
  setenv("TIDEWELL_CA_FILE", server->caFile().c_str(), 1);
  setenv("TIDEWELL_RESOLVE", server->resolveList().c_str(), 1);
  const std::string authority = std::string(kHost) + ":" + std::to_string(server->port());

  Outcome first = session(kStartPageLoaded, kCookieReport, {"--server", authority});
  ASSERT_EQ(first.status, 0) << first.report.dump() << "\n" << first.log;
  const Json& seen = first.report;
  EXPECT_EQ(seen["first"], "") << "a fresh install has no cookies";
  // Longer paths first, as browsers list them: the page's own default path is /Plain.
  EXPECT_EQ(seen["written"], "visit=1; gone=1; theme=dark");
  EXPECT_EQ(seen["changed"], "visit=1; brief=1; theme=dark")
      << "deleted, expired and HttpOnly ones are not there";
  EXPECT_EQ(seen["later"], "visit=1; theme=dark") << "max-age=1 has run out";
  EXPECT_EQ(seen["login"], "200 signed in");
  EXPECT_EQ(seen["signedIn"], "visit=1; theme=dark; sid=s1") << "the server's cookie, not its HttpOnly one";
  EXPECT_EQ(seen["inFrame"], "scoped=1; visit=1; theme=dark; sid=s1")
      << "a same-origin frame at /Plain/pages";
  EXPECT_EQ(seen["afterFrameWrote"], "visit=1; theme=dark; sid=s1; fromFrame=1");
  EXPECT_TRUE(contains(first.log,
                       "document.cookie: the cookie was not stored: a page script cannot set an "
                       "HttpOnly cookie"))
      << first.log;
  // The server got the page's cookies with the shell's request, its HttpOnly one too.
  const auto checks = server->requests().forPath("/Plain/api/check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].header("Cookie"), "visit=1; theme=dark; sid=s1; secret=s2; fromFrame=1");

  // A restart, offline: what lasts is still there, the session's own cookie is not.
  server.reset();
  Outcome second = session(kStartPageLoaded, "document.cookie", {"--server", authority});
  ASSERT_EQ(second.status, 0) << second.report.dump() << "\n" << second.log;
  EXPECT_EQ(second.report, "theme=dark; sid=s1; fromFrame=1");
  EXPECT_EQ(storedCookieNames(folder_.path() / "xdg/DATA/com.example.plainapp/Cookies.sqlite"),
            (std::vector<std::string>{"fromFrame", "scoped", "secret", "sid", "theme"}));
}

// The page asks its API (and another server) itself; it reports what it got, or "failed".
constexpr const char* kFetchReport = R"JS((async function () {
  async function get(url) {
    try {
      var answer = await fetch(url);
      return answer.status + ' ' + await answer.text();
    } catch (error) {
      return 'failed';
    }
  }
  var seen = { api: await get('@API@/api/hello'), other: await get('@OTHER@/api/hello'),
               byAddress: await get('@BY_ADDRESS@/api/hello') };
  // A host the shell did not check before the start is accepted once a request failed on it.
  seen.byAddressLater = seen.byAddress;
  for (var i = 0; i < 60 && seen.byAddressLater === 'failed'; i++) {
    await new Promise(function (done) { setTimeout(done, 100); });
    seen.byAddressLater = await get('@BY_ADDRESS@/api/hello');
  }
  return seen;
})())JS";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(OwnWebAppTest, APageFetchTrustsTheDevelopmentCAButNoOtherCA) {
  // The app's API with a certificate of the development CA; another server with one of a CA nobody
  // was told to trust. Both answer the page's origin.
  DevServerOptions apiOptions;
  apiOptions.root = folder_.path() / "api";
  DevServer api(apiOptions);
  api.start();
  DevServerOptions otherOptions;
  otherOptions.root = folder_.path() / "other";
  DevServer other(otherOptions);
  other.start();
  DevFault hello = DevFault::withStatus(200, "hello from the api");
  hello.headers = {{"Access-Control-Allow-Origin", "*"}};
  api.faults().set("/api/hello", hello);
  other.faults().set("/api/hello", hello);
  const std::string apiPort = std::to_string(api.port());
  const std::string otherPort = std::to_string(other.port());
  setenv("TIDEWELL_CA_FILE", api.caFile().c_str(), 1);
  setenv("TIDEWELL_RESOLVE",
         ("localhost:" + apiPort + ":127.0.0.1,localhost:" + otherPort + ":127.0.0.1").c_str(), 1);

  std::string report = replaced(kFetchReport, "@API@", "https://localhost:" + apiPort);
  report = replaced(report, "@OTHER@", "https://localhost:" + otherPort);
  report = replaced(report, "@BY_ADDRESS@", "https://127.0.0.1:" + apiPort);
  Outcome fetched = session(kStartPageLoaded, report);
  ASSERT_EQ(fetched.status, 0) << fetched.report.dump() << "\n" << fetched.log;
  EXPECT_EQ(fetched.report["api"], "200 hello from the api") << fetched.log;
  EXPECT_EQ(fetched.report["other"], "failed");
  EXPECT_EQ(fetched.report["byAddress"], "failed");
  EXPECT_EQ(fetched.report["byAddressLater"], "200 hello from the api") << fetched.log;
  EXPECT_TRUE(
      contains(fetched.log, "the page's requests to localhost:" + apiPort + " accept its certificate"))
      << fetched.log;
  EXPECT_TRUE(contains(fetched.log, "the page's requests to localhost:" + otherPort +
                                        " trust the system's CAs only: the development CA"))
      << fetched.log;
  // The other server was asked by the page, and refused by it on its certificate alone.
  EXPECT_TRUE(api.requests().forPath("/api/hello").size() >= 2u);
  EXPECT_TRUE(other.requests().forPath("/api/hello").empty());
}

}  // namespace
}  // namespace tw::test
