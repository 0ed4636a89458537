// The shell and an app as Debian packages, end to end: scripts/package and tidewell-package build
// them from this build, dpkg-deb and lintian read them, and the shell unpacked from its package runs
// the app unpacked from its own, offline, from an app folder it may not write to. The installed
// app updates itself from its server into the user's data folder, and a newer package of the app
// is what the next start runs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "apps/devserver/DevServer.h"
#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Subprocess.h"
#include "platform/image/ImageDecoder.h"
#include "tests/test_util/ChildProcess.h"
#include "tests/test_util/TempDir.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppFolder = "usr/share/tidewell/apps/com.tidewell.demo";
constexpr const char* kHost = "demo.tidewell.test";

bool contains(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

SubprocessOutcome run(const std::vector<std::string>& arguments) {
  Result<SubprocessOutcome> outcome = runSubprocess(arguments);
  if (!outcome.isOk()) return {-1, "", outcome.status().message()};
  return *outcome;
}

// What a folder holds: every entry by path, a file with its content. A write anywhere below it
// changes it, whoever the writer is (tests run as root, whom no mode stops).
std::map<std::string, std::string> snapshotOf(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    const std::string path = fs::relative(item.path(), folder).generic_string();
    entries[path] = item.is_regular_file() ? readWholeFile(item.path()).value_or("(unreadable)") : "(folder)";
  }
  return entries;
}

// The line of a dpkg-deb -c listing that names path.
std::string lineOf(const std::string& listing, const std::string& path) {
  const size_t end = listing.find(" " + path + "\n");
  if (end == std::string::npos) return "(" + path + " not listed)";
  const size_t start = listing.rfind('\n', end);
  return listing.substr(start == std::string::npos ? 0 : start + 1,
                        end - (start == std::string::npos ? 0 : start + 1));
}

void makeReadOnly(const fs::path& folder) {
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    fs::permissions(item.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

std::string versionTokenOf(const fs::path& www) {
  return Json::parse(readWholeFile(www / "manifest.json").value_or("{}"))["manifest"].value("versionToken",
                                                                                            "");
}

// lintian on packages, run beside the test; a test that ends early ends it too.
class Lintian {
 public:
  Lintian(const std::vector<fs::path>& packages, const fs::path& log) : log_(log) {
    std::vector<std::string> arguments = {"/usr/bin/lintian"};  // spawnChild does not search PATH
    for (const fs::path& package : packages) arguments.push_back(package.string());
    child_ = spawnChild(arguments, log_, true);
  }
  ~Lintian() {
    if (child_.output) fclose(child_.output);
    if (child_.pid >= 0) waitForChild(child_.pid, std::chrono::seconds(0));
  }
  Lintian(const Lintian&) = delete;
  Lintian& operator=(const Lintian&) = delete;

  // Its exit status and its tags (with what it said on stderr, after them).
  std::pair<int, std::string> finish() {
    if (child_.pid < 0) return {-1, "lintian did not start"};
    std::string tags;
    char buffer[4096];
    for (size_t read; (read = fread(buffer, 1, sizeof buffer, child_.output)) > 0;) tags.append(buffer, read);
    fclose(child_.output);
    child_.output = nullptr;
    const int status = waitForChild(child_.pid, std::chrono::seconds(300));
    child_.pid = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, tags + readWholeFile(log_).value_or("")};
  }

 private:
  fs::path log_;
  ChildProcess child_;
};

class InstalledPackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"DATA", "CONFIG", "CACHE"}) {
      const fs::path folder = folder_.path() / "home" / name;
      setenv((std::string("XDG_") + name + "_HOME").c_str(), folder.c_str(), 1);
    }
    // The demo as its developer has it, with what a package needs.
    fs::copy(TIDEWELL_DEMO_APP, source(), fs::copy_options::recursive);
    setVersion("1.0.0");
  }

  fs::path source() const { return folder_.path() / "demo"; }
  fs::path root() const { return folder_.path() / "root"; }
  fs::path dataFolder() const { return folder_.path() / "home/DATA/com.tidewell.demo"; }

  void setVersion(const std::string& version) const {
    Json config = Json::parse(folder_.read("demo/tidewell.json"));
    config.update({{"version", version},
                   {"maintainer", "Jane Doe <jane@example.com>"},
                   {"description", "The Tidewell demo\nWhat the shell gives a web app, in one page."}});
    folder_.write("demo/tidewell.json", config.dump(2));
  }

  // The app's package, built from the demo folder as it is now.
  fs::path appPackage() const {
    const SubprocessOutcome built =
        run({TIDEWELL_PACKAGE_BINARY, "deb", source().string(), (folder_.path() / "packages").string()});
    EXPECT_EQ(built.exitStatus, 0) << built.errors;
    return built.output.starts_with("wrote ") ? fs::path(built.output.substr(6, built.output.size() - 7))
                                              : fs::path();
  }

  // What dpkg does with a package's files: the old app folder goes, the new one comes.
  void unpack(const fs::path& package) const {
    std::error_code ignored;
    if (fs::exists(root() / kAppFolder)) {
      fs::permissions(root() / kAppFolder, fs::perms::owner_all, fs::perm_options::add);
      for (const auto& item : fs::recursive_directory_iterator(root() / kAppFolder)) {
        fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
      }
      fs::remove_all(root() / kAppFolder);
    }
    const SubprocessOutcome unpacked = run({"dpkg-deb", "-x", package.string(), root().string()});
    ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.errors;
  }

  // One run of a shell program to its end; its stderr is the log.
  std::pair<int, std::string> runShell(const std::vector<std::string>& arguments) {
    const fs::path log = folder_.path() / ("shell-" + std::to_string(++runs_) + ".log");
    ChildProcess child = spawnChild(arguments, log, false);
    if (child.pid < 0) return {-1, "not started"};
    const int status = waitForChild(child.pid, std::chrono::seconds(150));
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readWholeFile(log).value_or("")};
  }

  TempDir folder_;
  int runs_ = 0;
};

TEST_F(InstalledPackagesTest, BothPackagesBuildCleanAndTheUnpackedShellRunsTheUnpackedAppOffline) {
  const fs::path packages = folder_.path() / "packages";
  const SubprocessOutcome shellBuilt =
      run({TIDEWELL_SOURCE_DIR "/scripts/package", TIDEWELL_BUILD_DIR, packages.string()});
  ASSERT_EQ(shellBuilt.exitStatus, 0) << shellBuilt.errors << shellBuilt.output;
  const std::string architecture = run({"dpkg", "--print-architecture"}).output;
  const fs::path shellPackage = packages / ("tidewell-shell_" TIDEWELL_VERSION "_" +
                                            architecture.substr(0, architecture.find('\n')) + ".deb");
  EXPECT_EQ(shellBuilt.output, "wrote " + shellPackage.string() + "\n");
  const fs::path appPackageFile = appPackage();
  ASSERT_FALSE(appPackageFile.empty());

  // The shell's fields: its libraries as dpkg-shlibdeps found them.
  const SubprocessOutcome shellInfo = run({"dpkg-deb", "-I", shellPackage.string()});
  for (const char* piece :
       {" Package: tidewell-shell\n", " Version: " TIDEWELL_VERSION "\n",
        " Depends: ", "libwebkitgtk-6.0-4 (>= ", "libgtk-4-1 (>= ", "libcurl4 (>= ", "libsqlite3-0 (>= ",
        "libc6 (>= ", " Description: native shell for offline-first web apps\n"}) {
    EXPECT_TRUE(contains(shellInfo.output, piece)) << piece << " in\n" << shellInfo.output;
  }
  const SubprocessOutcome shellFiles = run({"dpkg-deb", "-c", shellPackage.string()});
  for (const std::string program :
       {"tidewell-shell", "tidewell-manifest", "tidewell-devserver", "tidewell-cache", "tidewell-package"}) {
    EXPECT_TRUE(lineOf(shellFiles.output, "./usr/bin/" + program).starts_with("-rwxr-xr-x root/root"))
        << program;
    EXPECT_TRUE(lineOf(shellFiles.output, "./usr/share/man/man1/" + program + ".1.gz")
                    .starts_with("-rw-r--r-- root/root"))
        << program;
  }
  for (const char* file :
       {"./usr/share/tidewell/web/tidewell-updater.js", "./usr/share/doc/tidewell-shell/shipping.md",
        "./usr/share/doc/tidewell-shell/copyright", "./usr/share/doc/tidewell-shell/changelog.gz"}) {
    EXPECT_TRUE(lineOf(shellFiles.output, file).starts_with("-rw-r--r-- root/root")) << file << " in\n"
                                                                                     << shellFiles.output;
  }

  // lintian, once for both, beside the rest of the test: it takes about as long as the shell's run.
  Lintian lint({shellPackage, appPackageFile}, folder_.path() / "lintian.log");

  // Both in one root, as dpkg lays them out.
  unpack(shellPackage);
  unpack(appPackageFile);
  const fs::path entry = root() / "usr/share/applications/com.tidewell.demo.desktop";
  EXPECT_EQ(run({"desktop-file-validate", entry.string()}).exitStatus, 0);
  EXPECT_TRUE(fs::is_regular_file(root() / "usr/share/icons/hicolor/scalable/apps/com.tidewell.demo.svg"));

  // The unpacked shell on the unpacked app, which it may not write to, with no server anywhere.
  makeReadOnly(root() / kAppFolder);
  const auto before = snapshotOf(root() / kAppFolder);
  const fs::path screenshot = folder_.path() / "screenshot.png";
  const auto [status, log] =
      runShell({(root() / "usr/bin/tidewell-shell").string(), (root() / kAppFolder).string(), "--quit-when",
                "idle", "--timeout", "90", "--screenshot", screenshot.string()});
  ASSERT_EQ(status, 0) << log;
  EXPECT_TRUE(contains(log, "the page is ready")) << log;
  EXPECT_TRUE(contains(log, "the app is idle")) << log;  // so the picture holds all of the page
  EXPECT_EQ(snapshotOf(root() / kAppFolder), before);
  EXPECT_TRUE(fs::is_directory(dataFolder())) << "the offline copy's state belongs in the user's data folder";

  const std::string png = readWholeFile(screenshot).value_or("");
  const auto decoded =
      ImageDecoder().decode(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
  ASSERT_TRUE(decoded.image) << decoded.error;
  const Bitmap& picture = decoded.image->bitmap;
  std::set<uint32_t> colours;
  for (uint32_t y = 0; y < picture.height; y += 4) {
    for (uint32_t x = 0; x < picture.width; x += 4) {
      const uint8_t* pixel = picture.pixelAt(x, y);
      colours.insert(uint32_t{pixel[0]} << 16 | uint32_t{pixel[1]} << 8 | pixel[2]);
    }
  }
  EXPECT_GT(colours.size(), 20u) << "the window shows the demo's page, not an empty window";

  // No lintian error (its warnings are the app developer's to weigh).
  const auto [lintStatus, lintTags] = lint.finish();
  EXPECT_EQ(lintStatus, 0) << lintTags;
  EXPECT_FALSE(contains("\n" + lintTags, "\nE: ")) << lintTags;
}

TEST_F(InstalledPackagesTest, TheInstalledAppUpdatesIntoTheUsersFolderAndANewerPackageRunsAtTheNextStart) {
  unpack(appPackage());
  makeReadOnly(root() / kAppFolder);
  const auto installed = snapshotOf(root() / kAppFolder);

  // The server publishes version 2: the installed app caches it and switches to it.
  DevServerOptions options;
  options.root = folder_.path() / "server";
  options.hostNames = {kHost};
  DevServer server(options);
  server.start();
  const fs::path version2 = folder_.path() / "v2";
  fs::copy(source() / "www", version2, fs::copy_options::recursive);
  ASSERT_TRUE(writeFileAtomically(version2 / "data/notes.json",
                                  R"([{"version": "2.0.0", "text": "Version 2 from the server"}])")
                  .isOk());
  const std::string token2 = server.publish("Demo", version2)->versionToken;
  setenv("TIDEWELL_CA_FILE", server.caFile().c_str(), 1);
  setenv("TIDEWELL_RESOLVE", server.resolveList().c_str(), 1);
  const std::string origin = server.origin(kHost);
  const auto [updatedStatus, updated] =
      runShell({TIDEWELL_SHELL_BINARY, (root() / kAppFolder).string(), "--server", origin, "--quit-when",
                "updated", "--timeout", "120"});
  ASSERT_EQ(updatedStatus, 0) << updated;
  EXPECT_TRUE(contains(updated, "Cache was swapped with success")) << updated;
  EXPECT_TRUE(contains(updated, "Version " + token2 + " is up to date")) << updated;
  EXPECT_EQ(snapshotOf(root() / kAppFolder), installed);
  bool stored = false;
  for (const auto& item : fs::recursive_directory_iterator(dataFolder())) {
    stored = stored || (item.is_regular_file() &&
                        contains(readWholeFile(item.path()).value_or(""), "Version 2 from the server"));
  }
  EXPECT_TRUE(stored) << "version 2 is in the user's data folder";

  // A newer package of the app ships version 3; the server is gone. The next start runs version 3.
  server.stop();
  ASSERT_TRUE(writeFileAtomically(source() / "www/data/notes.json",
                                  R"([{"version": "3.0.0", "text": "Version 3 from the package"}])")
                  .isOk());
  ASSERT_EQ(run({TIDEWELL_MANIFEST_BINARY, "Demo", (source() / "www").string()}).exitStatus, 0);
  setVersion("1.1.0");
  unpack(appPackage());
  makeReadOnly(root() / kAppFolder);
  const std::string token3 = versionTokenOf(root() / kAppFolder / "www");
  ASSERT_FALSE(token3.empty());
  const auto [offlineStatus, offline] =
      runShell({TIDEWELL_SHELL_BINARY, (root() / kAppFolder).string(), "--server", origin, "--quit-when",
                "updated", "--timeout", "90"});
  EXPECT_EQ(offlineStatus, 4) << offline;  // settled offline
  EXPECT_TRUE(contains(offline, "The app ships a new copy, version " + token3)) << offline;
  EXPECT_TRUE(contains(offline, "[cache] Offline: running version " + token3)) << offline;
}

}  // namespace
}  // namespace tw::test
