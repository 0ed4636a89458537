/*
 * Table tests for TWAppPath: normalize collapses repeated slashes, resolves dot segments,
 * including percent-encoded dots, slashes and backslashes, keeps other escapes as written, and
 * gives nullopt for a path that climbs above the root or holds %00; isWithin tests the app path on
 * whole segments and case-sensitively.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/TWAppPath.h"

namespace tw {
namespace {

TEST(TWAppPathTest, APathIsResolvedAsAServerResolvesIt) {
  struct Case {
    const char* raw;
    std::optional<std::string> normalized;
  };
  // Worked rows: "/App/a%2F..%2F..%2Fx" decodes to /App/a/../../x and resolves to /x, while one
  // more ".." as in "/App/../.." goes above the root and is rejected.
  const Case cases[] = {
      {"/App/orders/42", "/App/orders/42"},
      {"/App/orders/", "/App/orders/"},
      {"", "/"},
      {"/", "/"},
      {"//App///orders//", "/App/orders/"},
      {"/App/./a/b/../c", "/App/a/c"},
      {"/App/a/..", "/App/"},
      {"/App/%2e%2E/x", "/x"},
      {"/App/%2E/x", "/App/x"},
      {"/App/a%2fb", "/App/a/b"},
      {"/App/a%2F..%2F..%2Fx", "/x"},
      {"/App\\a\\..\\b", "/App/b"},
      {"/App/%5Cx%5c", "/App/x/"},
      {"/App/my%20file%41.txt", "/App/my%20file%41.txt"},  // other escapes stay as written
      {"/App/100%", "/App/100%"},
      {"/..", std::nullopt},
      {"/App/../..", std::nullopt},
      {"/%2e%2e/etc", std::nullopt},
      {"/App/%2e%2e/%2e%2e/x", std::nullopt},
      {"/App/a%00b", std::nullopt},
  };
  for (const Case& c : cases) {
    // The raw input is streamed so a failing row names itself.
    EXPECT_EQ(TWAppPath::normalize(c.raw), c.normalized) << c.raw;
  }
}

TEST(TWAppPathTest, WithinTheAppPathMeansTheAppPathOrBelowIt) {
  EXPECT_TRUE(TWAppPath::isWithin("/App", "/App"));
  EXPECT_TRUE(TWAppPath::isWithin("/App/", "/App"));
  EXPECT_TRUE(TWAppPath::isWithin("/App/a/b", "/App"));
  // A string prefix is not enough: "/Application" is no segment below "/App".
  EXPECT_FALSE(TWAppPath::isWithin("/Application/a", "/App"));
  EXPECT_FALSE(TWAppPath::isWithin("/app/a", "/App"));
  EXPECT_FALSE(TWAppPath::isWithin("/Other", "/App"));
  // The root app path contains every path.
  EXPECT_TRUE(TWAppPath::isWithin("/anything", "/"));
}

}  // namespace
}  // namespace tw
