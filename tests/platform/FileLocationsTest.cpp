#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/FileLocations.h"
#include "tests/test_util/TempDir.h"
#include "tests/test_util/TempFileLocations.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    set(value);
  }
  ~ScopedEnv() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

class FileLocationsTest : public ::testing::Test {
 protected:
  void SetUp() override { FileLocations::configure("com.example.notes", dir.path() / "app"); }
  void TearDown() override { FileLocations::configure("tidewell-shell", {}); }
  TempDir dir;
};

TEST_F(FileLocationsTest, FollowsXdgVariablesPerAppAndCreatesTheFolders) {
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "xdata").string());
  ScopedEnv cache("XDG_CACHE_HOME", (dir.path() / "xcache").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "xconfig").string());
  EXPECT_EQ(FileLocations::applicationSupportDirectory(), dir.path() / "xdata" / "com.example.notes");
  EXPECT_EQ(FileLocations::cachesDirectory(), dir.path() / "xcache" / "com.example.notes");
  EXPECT_EQ(FileLocations::configDirectory(), dir.path() / "xconfig" / "com.example.notes");
  EXPECT_TRUE(fs::is_directory(dir.path() / "xdata" / "com.example.notes"));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "xconfig" / "com.example.notes").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(FileLocations::bundleDirectory(), dir.path() / "app");
  EXPECT_EQ(FileLocations::appId(), "com.example.notes");
}

TEST_F(FileLocationsTest, UnsetOrRelativeXdgVariablesFallBackBelowHome) {
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv data("XDG_DATA_HOME", std::string("relative/path"));
  ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", std::string(""));
  EXPECT_EQ(FileLocations::applicationSupportDirectory(), dir.path() / ".local/share/com.example.notes");
  EXPECT_EQ(FileLocations::cachesDirectory(), dir.path() / ".cache/com.example.notes");
  EXPECT_EQ(FileLocations::configDirectory(), dir.path() / ".config/com.example.notes");
}

TEST_F(FileLocationsTest, OverrideRootWinsAndEmptyRootRestoresXdg) {
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "xdata").string());
  {
    TempFileLocations temp;
    EXPECT_EQ(FileLocations::applicationSupportDirectory(), temp.root().path() / "data");
    EXPECT_EQ(FileLocations::cachesDirectory(), temp.root().path() / "cache");
    EXPECT_EQ(FileLocations::configDirectory(), temp.root().path() / "config");
    EXPECT_EQ(FileLocations::bundleDirectory(), temp.bundle());
    EXPECT_TRUE(fs::is_directory(temp.root().path() / "cache"));
  }
  EXPECT_EQ(FileLocations::applicationSupportDirectory(), dir.path() / "xdata" / "com.example.notes");
}

}  // namespace
}  // namespace tw
