/*
 * Checks TWBridgePath in two steps: mapPath rewrites a request path that runs through a bridge
 * folder into a path under www, and fileForURL turns a whole URL into a file below the bundle's
 * top-level www folder, or into nothing. Each case runs under SCOPED_TRACE so that a failure names
 * its input.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "shell/TWBridgePath.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

TEST(TWBridgePathTest, MapsBridgeFoldersToWww) {
  struct Case {
    const char* path;
    std::optional<std::string> mapped;
  };
  // Folder names match in any case but only as whole segments, so "cdvloader" does not match. A
  // file must follow the folder, so "/A/scripts" maps to nothing. Every occurrence is replaced. A
  // plain segment in front is consumed with the folder, so "/x/y/scripts/a.js" gives
  // "/x/www/a.js", while the dotted "a.b" stays.
  const Case cases[] = {
      {"/A/cdvload/bridge.js", "/www/bridge.js"},
      {"/scripts/plugins.js", "/www/plugins.js"},
      {"/A/Scripts/x.js", "/www/x.js"},
      {"/my-app_2/CDVLOAD/sub/y.js", "/www/sub/y.js"},
      {"/scripts/scripts/z.js", "/www/z.js"},
      {"/x/y/scripts/a.js", "/x/www/a.js"},
      {"/A/cdvload/b/scripts/c.js", "/www/b/www/c.js"},
      {"/A/page.html", std::nullopt},
      {"/A/cdvloader/x.js", std::nullopt},
      {"/A/scripts", std::nullopt},
      {"/a.b/scripts/x.js", "/a.b/www/x.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TWBridgePath::mapPath(c.path), c.mapped);
  }
}

TEST(TWBridgePathTest, FileForURLNeverLeavesWww) {
  TempDir bundle;
  std::filesystem::create_directories(bundle.path() / "www");
  const auto root = bundle.path();
  struct Case {
    const char* url;
    std::optional<std::string> relative;  // below the bundle root
  };
  const Case cases[] = {
      {"https://h/A/cdvload/bridge.js", "www/bridge.js"},
      {"https://h/A/cdvload/bridge.js?v=3", "www/bridge.js"},
      {"https://h/A/cdvload/a%20b.js", "www/a b.js"},
      {"https://h/A/cdvload/../../etc/passwd", std::nullopt},
      {"https://h/A/cdvload/%2e%2e/%2E%2E/etc/passwd", std::nullopt},
      {"https://h/A/cdvload/a%2F..%2F..%2Fsecret", std::nullopt},
      {"https://h/A/cdvload/x.js%00.png", std::nullopt},
      {"https://h/x/y/scripts/a.js", std::nullopt},  // maps to /x/www/a.js: not the www folder
      {"https://h/A/index.html", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto file = TWBridgePath::fileForURL(root, c.url);
    if (c.relative) {
      ASSERT_TRUE(file);
      EXPECT_EQ(*file, root / *c.relative);
    } else {
      EXPECT_FALSE(file);
    }
  }
}

}  // namespace
}  // namespace tw
