#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/Ed25519.h"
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

TEST(ManifestCommandTest, KeygenMakesAPrivateKeyOnlyItsOwnerReadsAndItsPublicKey) {
  TempDir folder;
  const auto keyFile = folder.path() / "release.key";
  const std::string quoted = "'" + keyFile.string() + "'";
  ASSERT_EQ(runManifest("keygen " + quoted), 0);
  const std::string privateKey = folder.read("release.key");
  std::string publicKey = folder.read("release.key.pub");
  ASSERT_FALSE(publicKey.empty());
  publicKey.pop_back();  // the line's end
  EXPECT_TRUE(isEd25519PublicKey(publicKey));
  EXPECT_EQ(ed25519PublicKeyOf(privateKey), publicKey);
  EXPECT_EQ(std::filesystem::status(keyFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const auto signature = signEd25519(privateKey, "a manifest");
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verifyEd25519(publicKey, "a manifest", *signature));

  // A key is never overwritten: versions signed with it would no longer verify.
  EXPECT_EQ(runManifest("keygen " + quoted), 1);
  EXPECT_EQ(folder.read("release.key"), privateKey);
  EXPECT_EQ(runManifest("keygen"), 2);
}

}  // namespace
}  // namespace tw
