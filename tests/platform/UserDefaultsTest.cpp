/*
 * Checks the file-backed defaults store: typed setters and getters, a file written with mode 0600
 * on every change with no temporary file left behind, values read by a second process, a damaged
 * file, a folder that cannot be written, concurrent writers, and the shared standard store.
 * runProbe starts the separate probe program so that a value can be shown to survive a new
 * process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/FileLocations.h"
#include "platform/UserDefaults.h"
#include "tests/test_util/TempDir.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Runs the probe helper in its own process and returns its standard output.
std::string runProbe(const std::vector<std::string>& args, int* status = nullptr) {
  std::string command = USER_DEFAULTS_PROBE;
  for (const auto& arg : args) {
    // Each argument is wrapped in single quotes so the shell passes it as one word, even one
    // holding spaces.
    command += " '" + arg + "'";
  }
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string output;
  std::array<char, 256> buffer{};
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) {
    output.append(buffer.data(), n);
  }
  // The pointer is released before pclose is called here, so the deleter cannot close the pipe a
  // second time, and the exit status is kept for the caller.
  const int rc = ::pclose(pipe.release());
  if (status) {
    *status = rc;
  }
  return output;
}

TEST(UserDefaultsTest, StoresTypedValuesAndReadsOnlyTheMatchingKind) {
  TempDir dir;
  UserDefaults defaults(dir.path() / "d.json");
  EXPECT_TRUE(defaults.setString("FirstRun", "no"));
  EXPECT_TRUE(defaults.setBool("flag", true));
  // The value lies outside the 32-bit range, so it shows that integers are stored in 64 bits.
  EXPECT_TRUE(defaults.setInteger("count", -9000000000));
  EXPECT_EQ(defaults.stringForKey("FirstRun"), "no");
  EXPECT_EQ(defaults.boolForKey("flag"), true);
  EXPECT_EQ(defaults.integerForKey("count"), -9000000000);
  // A key holding another kind of value reads as nullopt, the same as a key that is missing.
  EXPECT_EQ(defaults.boolForKey("FirstRun"), std::nullopt);
  EXPECT_EQ(defaults.stringForKey("count"), std::nullopt);
  EXPECT_EQ(defaults.stringForKey("missing"), std::nullopt);
  EXPECT_TRUE(defaults.removeObject("flag"));
  EXPECT_EQ(defaults.objectForKey("flag"), std::nullopt);
}

TEST(UserDefaultsTest, EveryChangeIsOnDiskWithMode0600AndNoTemporaryLeft) {
  TempDir dir;
  const fs::path file = dir.path() / "config" / "defaults.json";
  UserDefaults defaults(file);
  ASSERT_TRUE(defaults.setString("TWCacheManifestFileHash", "abc"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Json::parse(dir.read("config/defaults.json")).at("TWCacheManifestFileHash"), "abc");
  for (int i = 0; i < 20; ++i) {
    defaults.setInteger("n", i);
  }
  size_t entries = 0;
  // After twenty writes the folder must hold only the store file, so no temporary file from any
  // write is left behind.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  // A new instance reads the file from disk, so 19 proves that the last of the writes reached it.
  EXPECT_EQ(UserDefaults(file).integerForKey("n"), 19);
}

TEST(UserDefaultsTest, ValuesSurviveANewProcessOnTheSameFolder) {
  TempDir dir;
  const fs::path file = dir.path() / "defaults.json";
  {
    UserDefaults defaults(file);
    defaults.setString("instance", "6F1C-42");
  }
  // The probe prints the value as JSON, so a string comes back with its quotes.
  EXPECT_EQ(runProbe({file.string(), "get", "instance"}), "\"6F1C-42\"");
  int status = -1;
  // The probe parses "true" as JSON, so the stored value is a boolean, not a string.
  runProbe({file.string(), "set", "fromChild", "true"}, &status);
  EXPECT_EQ(status, 0);
  UserDefaults reopened(file);
  EXPECT_EQ(reopened.boolForKey("fromChild"), true);
  EXPECT_EQ(reopened.stringForKey("instance"), "6F1C-42");
}

TEST(UserDefaultsTest, DamagedStoreStartsEmptyAndIsRewrittenOnNextChange) {
  TempDir dir;
  // The file holds JSON that breaks off partway through, which must load as an empty store rather
  // than fail.
  const fs::path file = dir.write("defaults.json", "{\"half\": ");
  UserDefaults defaults(file);
  EXPECT_EQ(defaults.objectForKey("half"), std::nullopt);
  ASSERT_TRUE(defaults.setString("k", "v"));
  EXPECT_EQ(UserDefaults(file).stringForKey("k"), "v");
}

TEST(UserDefaultsTest, UnwritableStoreReportsFailureButKeepsTheValueInMemory) {
  TempDir dir;
  // A plain file stands where the store's folder should be, so the folder cannot be created and
  // the write must fail.
  dir.write("blocker", "a file where a folder should be");
  UserDefaults defaults(dir.path() / "blocker" / "defaults.json");
  EXPECT_FALSE(defaults.setString("k", "v"));
  EXPECT_EQ(defaults.stringForKey("k"), "v");
}

TEST(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "defaults.json";
  UserDefaults defaults(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Four threads each write ten keys of their own, forty in all; every one must be in the
        // file read afterwards.
        defaults.setInteger("k" + std::to_string(t) + "_" + std::to_string(i), i);
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  UserDefaults reopened(file);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(reopened.integerForKey("k" + std::to_string(t) + "_" + std::to_string(i)), i);
    }
  }
}

TEST(UserDefaultsTest, StandardStoreLivesInTheConfigFolder) {
  TempFileLocations locations;
  UserDefaults& standard = UserDefaults::standard();
  EXPECT_EQ(standard.file(), FileLocations::configDirectory() / "defaults.json");
  EXPECT_EQ(&standard, &UserDefaults::standard());
  standard.setBool("FirstRun", false);
  EXPECT_TRUE(fs::exists(locations.root().path() / "config" / "defaults.json"));
}

}  // namespace
}  // namespace tw
