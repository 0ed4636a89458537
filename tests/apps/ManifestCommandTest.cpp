#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

int runManifest(const std::string& arguments) {
  const std::string command = std::string(TIDEWELL_MANIFEST) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ManifestCommandTest, WritesTheShippedManifestAndRefusesAStaleOne) {
  TempDir folder;
  folder.write("www/index.html", "<html><head></head><body>one</body></html>");
  folder.write("www/js/a.js", "abc");
  // The app declares its aliases; the command fills in the rest.
  folder.write("www/manifest.json", R"({"manifest": {"urlMappings": {"/MyApp/js/a.js": "/MyApp/js/a.js"}}})");
  const std::string www = "'" + (folder.path() / "www").string() + "'";

  EXPECT_EQ(runManifest("--check MyApp " + www), 1);  // only aliases so far
  ASSERT_EQ(runManifest("MyApp " + www), 0);
  EXPECT_EQ(runManifest("--check MyApp " + www), 0);

  const auto manifest = nlohmann::json::parse(folder.read("www/manifest.json"))["manifest"];
  const std::string token = manifest["versionToken"];
  EXPECT_EQ(manifest["urlVersions"],
            (nlohmann::json{{"/MyApp/index.html", "?" + token},
                            {"/MyApp/js/a.js", "?kAFQmDzST7DWlj99KOF_cg"},  // MD5 of "abc"
                            {"/MyApp/manifest.json", "?" + token}}));
  EXPECT_EQ(manifest["urlMappings"], (nlohmann::json{{"/MyApp/js/a.js", "/MyApp/js/a.js"}}));

  // Written again for the same files, it is the same manifest; a changed file makes it stale.
  ASSERT_EQ(runManifest("MyApp " + www), 0);
  EXPECT_EQ(nlohmann::json::parse(folder.read("www/manifest.json"))["manifest"]["versionToken"], token);
  folder.write("www/js/a.js", "abcd");
  EXPECT_EQ(runManifest("--check MyApp " + www), 1);
  EXPECT_EQ(runManifest("--check MyApp '" + (folder.path() / "missing").string() + "'"), 1);
  EXPECT_EQ(runManifest("MyApp"), 2);
}

// A name the manifest's JSON cannot hold is an unreadable folder, not a crash of the command.
TEST(ManifestCommandTest, RefusesAFolderWithAFileNameThatIsNotUtf8) {
  TempDir folder;
  folder.write("www/index.html", "<html></html>");
  folder.write("www/bad\xff.js", "x");
  const std::string www = "'" + (folder.path() / "www").string() + "'";

  EXPECT_EQ(runManifest("MyApp " + www), 1);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "www" / "manifest.json"));
  EXPECT_EQ(runManifest("--check MyApp " + www), 1);
}

}  // namespace
}  // namespace tw
