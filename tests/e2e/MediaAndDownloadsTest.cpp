// The desktop side of a web app's files in the real shell, offline from its shipped copy: a video
// and a sound of the app's own files play and seek, the page's fetches get byte ranges of its files,
// and links clicked with the pointer download an app file (twice), a blob, a large app file of a
// type the view cannot show (a plain link) and a remote attachment over HTTPS into the download
// folder XDG names, each under a name of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "apps/devserver/DevServer.h"
#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "tests/e2e/AppSession.h"
#include "tests/test_util/ChildProcess.h"
#include "tests/test_util/TempDir.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

class MediaAndDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(fs::path(TIDEWELL_MEDIA_APP), app(), fs::copy_options::recursive);
    // A large app file: its download reports progress.
    std::string big(3 * 1024 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 % 256);
    folder_.write("app/www/files/big.bin", big);
    for (const char* name : {"DATA", "CONFIG", "CACHE"}) {
      setenv((std::string("XDG_") + name + "_HOME").c_str(), (folder_.path() / "xdg" / name).c_str(), 1);
    }
    // Where the user's downloads go, as xdg-user-dirs writes it; the folder is not there yet.
    folder_.write("xdg/CONFIG/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + downloads().string() + "\"\n");
    // The app's server is down: its name leads to a loopback port nobody listens on, so the shell
    // learns it at once rather than after the resolver gives up on an unknown name.
    setenv("TIDEWELL_RESOLVE", "media.tidewell.test:443:127.0.0.1", 1);
  }

  void TearDown() override { unsetenv("TIDEWELL_RESOLVE"); }

  fs::path app() const { return folder_.path() / "app"; }
  fs::path downloads() const { return folder_.path() / "Saved Files"; }

  // Writes the shipped manifest: every file of www/ is served offline from then on.
  void writeManifest() {
    const fs::path log = folder_.path() / "manifest.log";
    ChildProcess child =
        spawnChild({TIDEWELL_MANIFEST_BINARY, "Media", (app() / "www").string()}, log, false);
    ASSERT_GT(child.pid, 0);
    const int status = waitForChild(child.pid, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readWholeFile(log).value_or("");
  }

  // One start of the app in the shell, watched: the clicks, then until the page's condition
  // holds, then its report.
  AppSession session(const std::string& until, const std::string& report,
                     const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = {
        TIDEWELL_SESSION_BINARY, app().string(), "--until", until, "--report", report, "--limit", "60"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return runAppSession(arguments, folder_.path() / ("session-" + std::to_string(++sessions_) + ".log"),
                         std::chrono::seconds(120));
  }

  TempDir folder_;
  int sessions_ = 0;
};

TEST_F(MediaAndDownloadsTest, AVideoAndASoundOfTheAppPlayAndSeekOfflineAndFetchesGetByteRanges) {
  writeManifest();
  const std::string ranges = R"JS(Promise.all([
      fetch('files/report.csv', {headers: {Range: 'bytes=6-11'}}),
      fetch('media/clip.webm', {headers: {Range: 'bytes=-4'}}),
      fetch('files/report.csv', {headers: {Range: 'bytes=5000-'}}),
      fetch('files/report.csv')
    ].map(function (request) {
      return request.then(function (r) { return r.arrayBuffer().then(function (body) {
        return {status: r.status, contentRange: r.headers.get('content-range'),
                acceptRanges: r.headers.get('accept-ranges'), length: body.byteLength,
                body: r.url.indexOf('.csv') < 0 ? null : new TextDecoder().decode(body)};
      }); });
    })))JS";
  AppSession shown =
      session("media.seeked && media.audioSeeked || media.errors.length > 0",
              "Promise.all([window.media, {src: document.getElementById('clip').src, currentSrc: "
              "document.getElementById('clip').currentSrc}, " +
                  ranges + "])",
              {"--click", "#play"});
  ASSERT_EQ(shown.status, 0) << shown.report.dump() << "\n" << shown.log;
  const Json& media = shown.report[0];
  EXPECT_EQ(media["errors"], Json::array()) << shown.log;
  EXPECT_EQ(media["played"], true);
  EXPECT_NEAR(media["seekedTo"].get<double>(), 3.0, 0.2);
  EXPECT_NEAR(media["audioDuration"].get<double>(), 3.0, 0.1);
  EXPECT_EQ(media["audioSeeked"], true);
  // The page reads back the addresses it gave, not the relay's.
  EXPECT_EQ(shown.report[1]["src"], "tidewell://media.tidewell.test/Media/media/clip.webm");
  EXPECT_EQ(shown.report[1]["currentSrc"], "tidewell://media.tidewell.test/Media/media/clip.webm");

  const Json& answers = shown.report[2];
  const std::string clip = readWholeFile(app() / "www/media/clip.webm").value();
  const std::string report = readWholeFile(app() / "www/files/report.csv").value();
  const std::string reportSize = std::to_string(report.size());
  EXPECT_EQ(answers[0], (Json{{"status", 206},
                              {"contentRange", "bytes 6-11/" + reportSize},
                              {"acceptRanges", "bytes"},
                              {"length", 6},
                              {"body", "visits"}}));
  EXPECT_EQ(answers[1]["status"], 206);
  EXPECT_EQ(answers[1]["contentRange"], "bytes " + std::to_string(clip.size() - 4) + "-" +
                                            std::to_string(clip.size() - 1) + "/" +
                                            std::to_string(clip.size()));
  EXPECT_EQ(answers[1]["length"], 4);
  EXPECT_EQ(answers[2], (Json{{"status", 416},
                              {"contentRange", "bytes */" + reportSize},
                              {"acceptRanges", "bytes"},
                              {"length", 0},
                              {"body", ""}}));
  EXPECT_EQ(answers[3]["status"], 200);
  EXPECT_EQ(answers[3]["acceptRanges"], "bytes");
  EXPECT_EQ(answers[3]["body"], report);
  EXPECT_FALSE(contains(shown.log, "Unable to find resource")) << shown.log;
}

TEST_F(MediaAndDownloadsTest, ClickedLinksSaveAppFilesBlobsAndRemoteFilesUnderNamesOfTheirOwn) {
  // A remote file over HTTPS, marked as an attachment: large enough to report progress.
  TempDir remote;
  std::string statement(2 * 1024 * 1024, 'S');
  remote.write("site/statement.pdf", statement);
  DevServerOptions options;
  options.root = remote.path() / "server";
  DevServer server(options);
  server.publish("Remote", remote.path() / "site");
  server.start();
  DevFault attachment;
  attachment.headers = {{"Content-Disposition", "attachment; filename=\"statement.pdf\""}};
  server.faults().set("/Remote/statement.pdf", attachment);
  const std::string remoteURL =
      "https://127.0.0.1:" + std::to_string(server.port()) + "/Remote/statement.pdf";
  std::string page = folder_.read("app/www/index.html");
  page.replace(page.find("REMOTE_URL"), 10, remoteURL);
  folder_.write("app/www/index.html", page);
  writeManifest();
  // A file of that name is there already: nothing replaces it.
  folder_.write("Saved Files/notes.txt", "the user's own notes\n");

  const std::string finished = "downloads.filter(function (d) { return d.state === 'finished'; }).length";
  AppSession saved =
      session(finished + " === 6 || downloads.some(function (d) { return d.state === 'failed'; })",
              "window.downloads",
              {"--click", "#app-file", "--click", "#app-file-again", "--click", "#app-file-named", "--click",
               "#blob-file", "--click", "#big-file", "--click", "#remote-file", "--trust-certificate",
               "127.0.0.1=" + (server.caFile().parent_path() / "server.pem").string()});
  ASSERT_EQ(saved.status, 0) << saved.report.dump() << "\n" << saved.log;

  const std::string report = readWholeFile(app() / "www/files/report.csv").value();
  EXPECT_EQ(readWholeFile(downloads() / "report.csv"), report);
  EXPECT_EQ(readWholeFile(downloads() / "report (1).csv"), report);
  EXPECT_EQ(readWholeFile(downloads() / "monthly_report.csv"), report) << "the link's name, made safe";
  EXPECT_EQ(readWholeFile(downloads() / "notes.txt"), "the user's own notes\n");
  EXPECT_EQ(readWholeFile(downloads() / "notes (1).txt"), "notes made in the page\n");
  EXPECT_EQ(readWholeFile(downloads() / "big.bin"), readWholeFile(app() / "www/files/big.bin"));
  EXPECT_EQ(readWholeFile(downloads() / "statement.pdf"), statement);
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(downloads())) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.bin", "monthly_report.csv", "notes (1).txt", "notes.txt",
                                             "report (1).csv", "report.csv", "statement.pdf"}))
      << "no partial file is left";

  // What the page heard: each download started and finished; the large one that took its time,
  // over the network, reported its progress too (app files come whole from the offline copy).
  std::map<std::string, std::vector<std::string>> states;
  for (const Json& event : saved.report) {
    if (event["fileName"].is_string()) states[event["fileName"]].push_back(event["state"]);
  }
  for (const char* name :
       {"report.csv", "report (1).csv", "monthly_report.csv", "notes (1).txt", "big.bin"}) {
    EXPECT_EQ(states[name], (std::vector<std::string>{"started", "finished"})) << name;
  }
  ASSERT_GE(states["statement.pdf"].size(), 3u);
  EXPECT_EQ(states["statement.pdf"].front(), "started");
  EXPECT_EQ(states["statement.pdf"][1], "progress");
  EXPECT_EQ(states["statement.pdf"].back(), "finished");
  // And the log, each one by its address.
  for (const char* line :
       {"Downloaded tidewell://media.tidewell.test/Media/files/report.csv as report (1).csv",
        "Downloaded tidewell://media.tidewell.test/Media/files/big.bin as big.bin (3145728 bytes)",
        "Downloading statement.pdf: 50% (", "as statement.pdf (2097152 bytes)"}) {
    EXPECT_TRUE(contains(saved.log, line)) << line << "\n" << saved.log;
  }
  EXPECT_EQ(server.requests().forPath("/Remote/statement.pdf").size(), 1u);
}

}  // namespace
}  // namespace tw::test
