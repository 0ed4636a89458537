/*
 * Tests TWBundlePath::resolveInWWW, which maps a resource name starting with "/www/" to a path
 * under the bundle root. It gives nothing when the name, once normalized or once its symbolic
 * links are followed, would leave the www folder.
 */
#include <gtest/gtest.h>

#include "cache/TWBundlePath.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

TEST(TWBundlePathTest, StaysInsideTheWwwFolder) {
  const std::filesystem::path root = "/bundle";
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  // Repeated slashes and "." parts are normalized away. Any ".." that climbs out, the folder
  // itself, and a name without the exact leading "/www/" are refused, as are backslashed ".."
  // parts and an embedded NUL. ".." inside a longer part name is an ordinary name.
  const Case cases[] = {
      {"/www/bridge.js", "/bundle/www/bridge.js"},
      {"/www/scripts/a.js", "/bundle/www/scripts/a.js"},
      {"/www//./x/./y.css", "/bundle/www/x/y.css"},
      {"/www/../secret", std::nullopt},
      {"/www/a/../../secret", std::nullopt},
      {"/www/a/..", std::nullopt},
      {"/www/..", std::nullopt},
      {"/www/", std::nullopt},
      {"/www", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"www/a.js", std::nullopt},
      {"/WWW/a.js", std::nullopt},
      {"/www/a\\..\\..\\b", std::nullopt},
      {std::string("/www/a.js\0.png", 14), std::nullopt},
      {"/www/..a/b..", "/bundle/www/..a/b.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto resolved = TWBundlePath::resolveInWWW(root, c.name);
    if (c.expected) {
      ASSERT_TRUE(resolved);
      EXPECT_EQ(resolved->string(), *c.expected);
    } else {
      // The message is built only when the expectation fails, that is when resolved holds a value,
      // so the dereference is reached only then.
      EXPECT_FALSE(resolved) << resolved->string();
    }
  }
}

TEST(TWBundlePathTest, ASymbolicLinkOutOfTheWwwFolderIsRefused) {
  TempDir folder;
  folder.write("bundle/www/scripts/plugins.js", "inside");
  folder.write("secret.txt", "outside");
  folder.write("outside/notes.txt", "outside too");
  const std::filesystem::path root = folder.path() / "bundle";
  std::filesystem::create_symlink(folder.path() / "secret.txt", root / "www/scripts/leak.js");
  std::filesystem::create_directory_symlink(folder.path() / "outside", root / "www/scripts/more");
  std::filesystem::create_symlink("../scripts/plugins.js", root / "www/scripts/alias.js");
  struct Case {
    std::string name;
    bool served;
  };
  const Case cases[] = {
      {"/www/scripts/plugins.js", true},
      {"/www/scripts/alias.js", true},  // a link that stays inside
      {"/www/scripts/leak.js", false},
      {"/www/scripts/more/notes.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A name is served only if its real target stays in www, so leak.js and anything reached
    // through more are refused.
    EXPECT_EQ(TWBundlePath::resolveInWWW(root, c.name).has_value(), c.served);
  }
}

}  // namespace
}  // namespace tw
