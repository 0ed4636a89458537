#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "apps/devserver/DevWebAppCatalog.h"
#include "cache/TWBytePatch.h"
#include "cache/TWCacheEntry.h"
#include "cache/TWFileChecksum.h"
#include "cache/TWResourceVerifier.h"
#include "platform/Crypto.h"
#include "platform/Ed25519.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

int runManifest(const std::string& arguments) {
  const std::string command = std::string(TIDEWELL_MANIFEST) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The command's exit status and what it wrote on stderr.
std::pair<int, std::string> runManifestForErrors(const std::string& arguments, const fs::path& errorFile) {
  const std::string command =
      std::string(TIDEWELL_MANIFEST) + " " + arguments + " >/dev/null 2>'" + errorFile.string() + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(errorFile);
  std::ostringstream text;
  text << in.rdbuf();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// Every file below folder by relative path, with its bytes.
std::map<std::string, std::string> treeOf(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    tree[fs::relative(item.path(), folder).generic_string()] = content.str();
  }
  return tree;
}

std::string hashOf(const TempDir& folder, const std::string& file) {
  return TWFileChecksum::contentHashOfData(folder.read("www/" + file));
}

// A small web app with a start page, a page and an index page in a folder.
void writeSite(const TempDir& folder) {
  folder.write("www/index.html", "<html><head></head><body>one</body></html>");
  folder.write("www/js/a.js", "abc");
  folder.write("www/docs/index.html", "<!doctype html><p>docs</p>");
  folder.write("www/img/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
}

TEST(ManifestCommandTest, WritesTheShippedManifestMappingEveryFileAndRefusesAStaleOne) {
  TempDir folder;
  writeSite(folder);
  // The app declares an alias of its own; the command keeps it and fills in the rest.
  folder.write("www/manifest.json", R"({"manifest": {"urlMappings": {"/MyApp/home": "/MyApp/index.html"}}})");
  const std::string www = quoted(folder.path() / "www");

  EXPECT_EQ(runManifest("--check MyApp " + www), 1);  // only the alias so far
  ASSERT_EQ(runManifest("MyApp " + www), 0);
  EXPECT_EQ(runManifest("--check MyApp " + www), 0);

  const auto manifest = nlohmann::json::parse(folder.read("www/manifest.json"))["manifest"];
  const std::string token = manifest["versionToken"];
  EXPECT_EQ(manifest["urlVersions"],
            (nlohmann::json{{"/MyApp/index.html", "?" + token},
                            {"/MyApp/docs/index.html", "?" + token},
                            {"/MyApp/js/a.js", "?" + hashOf(folder, "js/a.js")},
                            {"/MyApp/img/logo.svg", "?" + hashOf(folder, "img/logo.svg")},
                            {"/MyApp/manifest.json", "?" + token}}));
  EXPECT_EQ(manifest["urlMappings"], (nlohmann::json{{"/MyApp/", "/MyApp/index.html"},
                                                     {"/MyApp/home", "/MyApp/index.html"},
                                                     {"/MyApp/index.html", "/MyApp/index.html"},
                                                     {"/MyApp/docs/", "/MyApp/docs/index.html"},
                                                     {"/MyApp/docs/index.html", "/MyApp/docs/index.html"},
                                                     {"/MyApp/js/a.js", "/MyApp/js/a.js"},
                                                     {"/MyApp/img/logo.svg", "/MyApp/img/logo.svg"}}));

  // Written again for the same files, it is the same file; a changed file makes it stale.
  const std::string written = folder.read("www/manifest.json");
  ASSERT_EQ(runManifest("MyApp " + www), 0);
  EXPECT_EQ(folder.read("www/manifest.json"), written);
  folder.write("www/js/a.js", "abcd");
  EXPECT_EQ(runManifest("--check MyApp " + www), 1);
  EXPECT_EQ(runManifest("--check MyApp " + quoted(folder.path() / "missing")), 1);

  // A file gone takes its aliases along; the declared alias stays.
  fs::remove_all(folder.path() / "www/docs");
  ASSERT_EQ(runManifest("MyApp " + www), 0);
  const auto after = nlohmann::json::parse(folder.read("www/manifest.json"))["manifest"]["urlMappings"];
  EXPECT_FALSE(after.contains("/MyApp/docs/"));
  EXPECT_FALSE(after.contains("/MyApp/docs/index.html"));
  EXPECT_EQ(after["/MyApp/home"], "/MyApp/index.html");
}

// Republishing the folder an app ships must not look like an update: the development server
// gives the folder the very token the shipped manifest carries.
TEST(ManifestCommandTest, GivesAFolderTheTokenTheDevelopmentServerGivesIt) {
  TempDir folder;
  writeSite(folder);
  ASSERT_EQ(runManifest("MyApp " + quoted(folder.path() / "www")), 0);
  const auto shipped = nlohmann::json::parse(folder.read("www/manifest.json"))["manifest"];

  DevWebAppCatalog catalog;
  const auto published = catalog.publish("MyApp", folder.path() / "www");
  EXPECT_EQ(shipped["versionToken"], published->versionToken);
  EXPECT_EQ(shipped["urlMappings"], published->manifest["manifest"]["urlMappings"]);
}

TEST(ManifestCommandTest, PublishesATreeAStaticHostServesAsItIs) {
  TempDir folder;
  writeSite(folder);
  const fs::path out = folder.path() / "site";
  ASSERT_EQ(runManifest("publish MyApp " + quoted(folder.path() / "www") + " " + quoted(out)), 0);

  const auto tree = treeOf(out);
  const std::string manifestText = tree.at("MyApp/manifest.json");
  EXPECT_EQ(manifestText.find_first_of(" \n"), std::string::npos) << manifestText;  // compact
  const auto manifest = nlohmann::json::parse(manifestText)["manifest"];
  const std::string token = manifest["versionToken"];
  EXPECT_EQ(token, DevWebAppCatalog::describe("MyApp", folder.path() / "www").versionToken);
  EXPECT_EQ(tree.at("MyApp/js/a.js"), "abc");
  EXPECT_EQ(tree.at("MyApp/moduleservices/moduleinfo"),
            nlohmann::json({{"versionToken", token}, {"applicationPath", "MyApp"}}).dump());

  // Each listed file, fetched by its versioned address from a host that ignores the query, is
  // what the cache accepts for that address; and nothing is published that is not listed.
  ASSERT_EQ(manifest["urlVersions"].size(), tree.size());
  for (const auto& [path, suffix] : manifest["urlVersions"].items()) {
    const std::string file = path.substr(1);
    ASSERT_TRUE(tree.count(file)) << path;
    const TWCacheEntry entry(path + suffix.get<std::string>(), "f", false);
    EXPECT_FALSE(TWResourceVerifier::isResourceContentCorrupted(entry, tree.at(file))) << path;
  }

  // The same folder published again gives the same bytes.
  const fs::path again = folder.path() / "again";
  ASSERT_EQ(runManifest("publish /MyApp/ " + quoted(folder.path() / "www") + " " + quoted(again)), 0);
  EXPECT_EQ(treeOf(again), tree);
}

TEST(ManifestCommandTest, PublishesPatchesFromTheVersionsItIsGiven) {
  TempDir folder;
  writeSite(folder);
  std::string bundle;
  for (int i = 0; bundle.size() < 40000; ++i)
    bundle += "export const v" + std::to_string(i) + " = " + std::to_string(i * 31 % 997) + ";\n";
  folder.write("www/js/bundle.js", bundle);
  const fs::path site = folder.path() / "site";
  ASSERT_EQ(runManifest("publish MyApp " + quoted(folder.path() / "www") + " " + quoted(site)), 0);
  const auto version1 = treeOf(site);

  // Version 2 edits a line of the bundle and adds a file; the same site is where version 1 is.
  bundle.replace(bundle.find("v100 ="), 6, "v100 =  ");
  folder.write("www/js/bundle.js", bundle);
  folder.write("www/js/new.js", "new");
  const std::string publish2 =
      "publish --from " + quoted(site) + " MyApp " + quoted(folder.path() / "www") + " ";
  ASSERT_EQ(runManifest(publish2 + quoted(site)), 0);
  const auto tree = treeOf(site);
  const auto manifest = nlohmann::json::parse(tree.at("MyApp/manifest.json"))["manifest"];
  const auto& offers = manifest["urlPatches"];
  // The bundle changed; the new file has nothing to be patched from.
  ASSERT_TRUE(offers.contains("/MyApp/js/bundle.js")) << offers.dump();
  EXPECT_FALSE(offers.contains("/MyApp/js/new.js")) << offers.dump();
  EXPECT_FALSE(offers.contains("/MyApp/js/a.js")) << offers.dump();
  const auto& offer = offers["/MyApp/js/bundle.js"][0];
  EXPECT_EQ(offer["base"], TWFileChecksum::contentHashOfData(version1.at("MyApp/js/bundle.js")));
  const std::string patch = tree.at(offer["path"].get<std::string>().substr(1));
  EXPECT_EQ(offer["size"], patch.size());
  EXPECT_EQ(offer["sha256"], sha256Hex(patch));
  EXPECT_LT(patch.size() * 20, bundle.size());
  EXPECT_EQ(TWBytePatch::apply(version1.at("MyApp/js/bundle.js"), patch, bundle.size()).value(), bundle);
  // Patches do not make another version.
  TempDir plain;
  ASSERT_EQ(runManifest("publish MyApp " + quoted(folder.path() / "www") + " " + quoted(plain.path())), 0);
  EXPECT_EQ(nlohmann::json::parse(treeOf(plain.path()).at("MyApp/manifest.json"))["manifest"]["versionToken"],
            manifest["versionToken"]);

  // Nothing published there: refused, nothing written.
  EXPECT_EQ(runManifest("publish --from " + quoted(folder.path() / "nowhere") + " MyApp " +
                        quoted(folder.path() / "www") + " " + quoted(folder.path() / "out")),
            1);
  EXPECT_FALSE(fs::exists(folder.path() / "out"));
  EXPECT_EQ(runManifest("publish MyApp " + quoted(folder.path() / "www") + " " + quoted(site) + " --from"),
            2);
}

TEST(ManifestCommandTest, RefusesBadArgumentsAndAnOutputInsideTheWebApp) {
  TempDir folder;
  writeSite(folder);
  const std::string www = quoted(folder.path() / "www");
  const auto before = treeOf(folder.path() / "www");
  struct Case {
    std::string arguments;
    int status;
  } cases[] = {
      {"MyApp", 2},
      {"publish MyApp " + www, 2},
      {"publish MyApp " + www + " out extra", 2},
      {"a/b " + www, 2},
      {"publish .. " + www + " " + quoted(folder.path() / "out"), 2},
      {"publish --check MyApp " + www + " " + quoted(folder.path() / "out"), 2},
      {"publish MyApp " + www + " " + www, 1},
      {"publish www " + www + " " + quoted(folder.path()), 1},
      {"publish MyApp " + quoted(folder.path() / "missing") + " " + quoted(folder.path() / "out"), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runManifest(c.arguments), c.status) << c.arguments;
  }
  EXPECT_EQ(treeOf(folder.path() / "www"), before);
  EXPECT_FALSE(fs::exists(folder.path() / "out"));
}

// A name the manifest's JSON cannot hold is an unreadable folder, not a crash of the command.
TEST(ManifestCommandTest, RefusesAFolderWithAFileNameThatIsNotUtf8) {
  TempDir folder;
  folder.write("www/index.html", "<html></html>");
  folder.write("www/bad\xff.js", "x");
  const std::string www = quoted(folder.path() / "www");

  EXPECT_EQ(runManifest("MyApp " + www), 1);
  EXPECT_FALSE(fs::exists(folder.path() / "www" / "manifest.json"));
  EXPECT_EQ(runManifest("--check MyApp " + www), 1);
  EXPECT_EQ(runManifest("publish MyApp " + www + " " + quoted(folder.path() / "out")), 1);
  EXPECT_FALSE(fs::exists(folder.path() / "out"));
}

TEST(ManifestCommandTest, KeygenMakesAPrivateKeyOnlyItsOwnerReadsAndItsPublicKey) {
  TempDir folder;
  const auto keyFile = folder.path() / "release.key";
  const std::string keyArgument = quoted(keyFile);
  ASSERT_EQ(runManifest("keygen " + keyArgument), 0);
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
  EXPECT_EQ(runManifest("keygen " + keyArgument), 1);
  EXPECT_EQ(folder.read("release.key"), privateKey);
  EXPECT_EQ(runManifest("keygen"), 2);
}

// A static host serves a signed version as written: the signature verifies over the manifest's
// bytes, and every file's SHA-256 is the one of the file the host serves.
TEST(ManifestCommandTest, PublishesASignedVersionWithTheKeyOfKeygen) {
  TempDir folder;
  writeSite(folder);
  const fs::path key = folder.path() / "release.key";
  ASSERT_EQ(runManifest("keygen " + quoted(key)), 0);
  std::string publicKey = folder.read("release.key.pub");
  publicKey.pop_back();
  const fs::path out = folder.path() / "site";
  ASSERT_EQ(runManifest("publish --sign " + quoted(key) + " MyApp " + quoted(folder.path() / "www") + " " +
                        quoted(out)),
            0);

  const auto tree = treeOf(out);
  const std::string manifestText = tree.at("MyApp/manifest.json");
  EXPECT_TRUE(verifyEd25519(publicKey, manifestText, tree.at("MyApp/manifest.json.sig")));
  EXPECT_FALSE(verifyEd25519(publicKey, manifestText + " ", tree.at("MyApp/manifest.json.sig")));
  const auto digests = nlohmann::json::parse(manifestText)["manifest"]["urlSha256"];
  ASSERT_FALSE(digests.empty());
  for (const auto& [path, digest] : digests.items()) {
    EXPECT_EQ(digest, sha256Hex(tree.at(path.substr(1)))) << path;
  }
  EXPECT_EQ(digests.size() + 2, tree.size());  // all but the manifest and its signature

  // The signed bytes carry the sequence apps refuse to go below: the publish time, and above the
  // one the site held before, even for a publish within the same second.
  const auto sequenceIn = [&] {
    return nlohmann::json::parse(treeOf(out).at("MyApp/manifest.json"))["manifest"]["sequence"]
        .get<uint64_t>();
  };
  const uint64_t first = sequenceIn();
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_LE(first, static_cast<uint64_t>(now));
  EXPECT_GT(first, static_cast<uint64_t>(now) - 600);
  folder.write("www/extra.txt", "a second version");
  ASSERT_EQ(runManifest("publish --sign " + quoted(key) + " MyApp " + quoted(folder.path() / "www") + " " +
                        quoted(out)),
            0);
  EXPECT_GT(sequenceIn(), first);
  // A site whose last version says it was published ahead of this clock is still followed upwards.
  nlohmann::json ahead = nlohmann::json::parse(treeOf(out).at("MyApp/manifest.json"));
  ahead["manifest"]["sequence"] = first + 100000;
  folder.write("site/MyApp/manifest.json", ahead.dump());
  ASSERT_EQ(runManifest("publish --sign " + quoted(key) + " MyApp " + quoted(folder.path() / "www") + " " +
                        quoted(out)),
            0);
  EXPECT_EQ(sequenceIn(), first + 100001);

  // A key file that is not a private key signs nothing and writes nothing.
  const fs::path elsewhere = folder.path() / "elsewhere";
  EXPECT_EQ(runManifest("publish --sign " + quoted(folder.path() / "release.key.pub") + " MyApp " +
                        quoted(folder.path() / "www") + " " + quoted(elsewhere)),
            1);
  EXPECT_FALSE(fs::exists(elsewhere));
  EXPECT_EQ(
      runManifest("publish MyApp " + quoted(folder.path() / "www") + " " + quoted(elsewhere) + " --sign"), 2);
}

// The publisher's opt-in to live content is named where it weakens the signature: a page or a
// script fetched from the server while online runs unsigned.
TEST(ManifestCommandTest, SigningWarnsOfNoCachePagesAndScripts) {
  TempDir folder;
  writeSite(folder);
  folder.write("www/live/news.json", "{}");
  folder.write("www/manifest.json", R"({"manifest": {"urlMappingsNoCache": {
    "/MyApp/live/news.json": "/MyApp/live/news.json", "/MyApp/js/a.js": "/MyApp/js/a.js",
    "/MyApp/live/": "/MyApp/docs/index.html"}}})");
  const fs::path key = folder.path() / "release.key";
  ASSERT_EQ(runManifest("keygen " + quoted(key)), 0);
  const std::string www = quoted(folder.path() / "www");

  const auto [status, errors] = runManifestForErrors(
      "publish --sign " + quoted(key) + " MyApp " + www + " " + quoted(folder.path() / "signed"),
      folder.path() / "signed.err");
  EXPECT_EQ(status, 0) << errors;
  EXPECT_EQ(
      errors,
      "tidewell-manifest: warning: /MyApp/js/a.js is a no-cache page or script: the app runs it from the "
      "server while online, unsigned\n"
      "tidewell-manifest: warning: /MyApp/live/ is a no-cache page or script: the app runs it from the "
      "server while online, unsigned\n");

  const auto [unsignedStatus, unsignedErrors] = runManifestForErrors(
      "publish MyApp " + www + " " + quoted(folder.path() / "plain"), folder.path() / "plain.err");
  EXPECT_EQ(unsignedStatus, 0);
  EXPECT_EQ(unsignedErrors, "");
}

}  // namespace
}  // namespace tw
