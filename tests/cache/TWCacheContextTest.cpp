/*
 * Tests TWCacheContext::containedPath, which joins a relative name to a base after normalizing it
 * and gives nothing when the result would be the base itself or lie outside it.
 */
#include "cache/TWCacheContext.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(TWCacheContextTest, AContainedPathStaysInsideItsBase) {
  const std::filesystem::path base = "/data/TWNativeCache";
  struct Case {
    std::string name;
    std::optional<std::filesystem::path> expected;
  } cases[] = {
      {"app-key/1234567890", base / "app-key/1234567890"},
      {"/www/index.html", base / "www/index.html"},
      {"//app/x", base / "app/x"},
      {"a//b", base / "a/b"},
      {"a/./b", base / "a/b"},
      {"./a", base / "a"},
      {"a/../b", base / "b"},
      {"a/b/", base / "a/b/"},
      {"..", std::nullopt},
      {"../secret", std::nullopt},
      {"a/../../secret", std::nullopt},
      {"/../secret", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      {"", std::nullopt},
      {"///", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A leading slash never makes a name absolute, and a trailing slash is kept; an empty name,
    // "///" or an embedded NUL gives nothing.
    EXPECT_EQ(TWCacheContext::containedPath(base, c.name), c.expected);
  }
}

}  // namespace
}  // namespace tw
