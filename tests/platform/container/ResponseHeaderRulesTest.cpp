/*
 * Tests ResponseHeaderRules, which maps path patterns to header fields. fieldsFor() gathers the
 * fields of every pattern that matches a path, shortest pattern first. Field names compare without
 * regard to case, and a longer pattern's value replaces a shorter one's in place. matches() treats
 * "*" as a wildcard over the whole path. Validation runs through AppConfiguration::parse, whose
 * errors name both the problem and the configuration file.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/container/AppConfiguration.h"
#include "platform/container/ResponseHeaderRules.h"

namespace tw {
namespace {

using Fields = ResponseHeaderRules::Fields;

TEST(ResponseHeaderRulesTest, EveryMatchingPatternAddsItsFieldsAndTheLongestWinsAName) {
  const auto rules = ResponseHeaderRules::fromJson(Json::parse(R"({
    "/*": {"X-Frame-Options": "DENY", "Content-Security-Policy": "default-src 'self'"},
    "/App/*": {"Cross-Origin-Opener-Policy": "same-origin"},
    "/App/*.html": {"content-security-policy": "default-src 'self'; script-src 'self'"},
    "/App/exact.txt": {"Cache-Control": "no-store"}
  })"));
  // Fields come shortest pattern first, each pattern's in name order; a longer pattern's field takes
  // the place of the one it overrides.
  EXPECT_EQ(rules.fieldsFor("/App/index.html"),
            (Fields{{"content-security-policy", "default-src 'self'; script-src 'self'"},
                    {"X-Frame-Options", "DENY"},
                    {"Cross-Origin-Opener-Policy", "same-origin"}}));
  // The exact pattern is the longest, so Cache-Control comes last.
  EXPECT_EQ(rules.fieldsFor("/App/exact.txt"), (Fields{{"Content-Security-Policy", "default-src 'self'"},
                                                       {"X-Frame-Options", "DENY"},
                                                       {"Cross-Origin-Opener-Policy", "same-origin"},
                                                       {"Cache-Control", "no-store"}}));
  EXPECT_EQ(rules.fieldsFor("/Other/page.html"),
            (Fields{{"Content-Security-Policy", "default-src 'self'"}, {"X-Frame-Options", "DENY"}}));
  EXPECT_TRUE(
      ResponseHeaderRules::fromJson(Json::parse(R"({"/App/*": {"A": "b"}})")).fieldsFor("/Appx").empty());
}

// A star matches any run of characters, including an empty run and slashes, and the pattern must
// cover the whole path. So "*.wasm" fails on ".wasm.map", and "/a*b*c" fails on a path that does
// not end in "c".
TEST(ResponseHeaderRulesTest, AStarStandsForAnyRunOfCharacters) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  for (const Case& c :
       {Case{"/App/*", "/App/", true}, Case{"/App/*", "/App/a/b/c.js", true}, Case{"/App/*", "/App", false},
        Case{"*.wasm", "/App/lib/x.wasm", true}, Case{"*.wasm", "/App/lib/x.wasm.map", false},
        Case{"/App/*/index.html", "/App/a/b/index.html", true},
        Case{"/App/*/index.html", "/App/index.html", false}, Case{"/a*b*c", "/aXbYbZc", true},
        Case{"/a*b*c", "/aXbYcZ", false}, Case{"/exact", "/exact", true}, Case{"/exact", "/exact2", false},
        Case{"**", "/", true}}) {
    EXPECT_EQ(ResponseHeaderRules::matches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
  }
}

// Each bad ResponseHeaders value makes parse throw AppConfigurationError, whose message holds the
// problem and the file name. A CR LF in a value would start another header line, so it is refused.
// Reserved names are refused without regard to case.
TEST(ResponseHeaderRulesTest, AConfigurationThatCannotBeServedIsRefusedWithItsProblem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["/*"])", "\"ResponseHeaders\": must be an object of path patterns"},
      {R"({"App/*": {"A": "b"}})", "pattern \"App/*\" must start with \"/\" or \"*\""},
      {R"({"/*": "A: b"})", "pattern \"/*\" must name an object of header fields"},
      {R"({"/*": {"Bad Name": "b"}})", "\"Bad Name\" is not a header field name"},
      {R"({"/*": {"A": 7}})", "the value of \"A\" must be a string"},
      {R"({"/*": {"A": "b\r\nSet-Cookie: x=1"}})", "the value of \"A\" holds a line break"},
      {R"({"/*": {"content-length": "0"}})", "\"content-length\" is set by the shell from the answer itself"},
      {R"({"/*": {"Transfer-Encoding": "chunked"}})", "is set by the shell from the answer itself"},
  };
  for (const auto& [value, problem] : cases) {
    SCOPED_TRACE(value);
    try {
      AppConfiguration::parse(R"({"id": "a", "ResponseHeaders": )" + value + "}", "tidewell.json");
      ADD_FAILURE() << "accepted";
    } catch (const AppConfigurationError& error) {
      EXPECT_NE(std::string(error.what()).find(problem), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("tidewell.json"), std::string::npos) << error.what();
    }
  }
}

// Parsed rules are kept on the configuration, and leaving out "ResponseHeaders" gives empty rules.
TEST(ResponseHeaderRulesTest, TheConfigurationKeepsTheRules) {
  const auto configuration = AppConfiguration::parse(
      R"({"id": "a", "ResponseHeaders": {"/App/*": {"Cross-Origin-Embedder-Policy": "require-corp"}}})",
      "tidewell.json");
  EXPECT_EQ(configuration.responseHeaders.fieldsFor("/App/x"),
            (Fields{{"Cross-Origin-Embedder-Policy", "require-corp"}}));
  EXPECT_TRUE(AppConfiguration::parse(R"({"id": "a"})", "tidewell.json").responseHeaders.empty());
}

}  // namespace
}  // namespace tw
