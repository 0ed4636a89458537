/*
 * Tests ShellPreferences, which looks names up without regard to case and keeps them in lower
 * case. Its typed getters parse the text and fall back to a given default when the text cannot be
 * read.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/container/ShellPreferences.h"

namespace tw {
namespace {

TEST(ShellPreferencesTest, NamesMatchWithoutRegardToCaseAndAreKeptLowerCase) {
  // Names given to the constructor are lowered as well.
  ShellPreferences prefs(std::map<std::string, std::string>{{"DefaultHostname", "apps.example.test"}});
  prefs.set("DisableTWDeepLinks", "TRUE");
  EXPECT_EQ(prefs.get("defaulthostname"), "apps.example.test");
  EXPECT_EQ(prefs.get("DEFAULTHOSTNAME"), "apps.example.test");
  EXPECT_EQ(prefs.getString("DefaultHostName"), "apps.example.test");
  EXPECT_EQ(prefs.get("DefaultApplicationURL"), std::nullopt);
  EXPECT_EQ(prefs.getString("DefaultApplicationURL", "fallback"), "fallback");
  EXPECT_TRUE(prefs.all().contains("disabletwdeeplinks"));
  EXPECT_FALSE(prefs.all().contains("DisableTWDeepLinks"));
  prefs.set("DEFAULTHOSTNAME", "other.example.test");  // same name: replaced, not added
  // Two entries: defaulthostname and disabletwdeeplinks.
  EXPECT_EQ(prefs.all().size(), 2u);
  EXPECT_EQ(prefs.get("defaultHostname"), "other.example.test");
}

// After trimming, true/yes/1 and false/no/0 are accepted in any case. Anything else returns the
// fallback, which is why each text is checked with both fallbacks.
TEST(ShellPreferencesTest, BooleansAcceptTheUsualSpellingsAndFallBackOtherwise) {
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {"true", true},     {"TRUE", true},       {"Yes", true},       {"1", true},
      {" true ", true},   {"false", false},     {"No", false},       {"0", false},
      {"", std::nullopt}, {"on", std::nullopt}, {"2", std::nullopt}, {"truthy", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    ShellPreferences prefs(std::map<std::string, std::string>{{"Flag", text}});
    EXPECT_EQ(prefs.getBool("flag", true), expected.value_or(true)) << '"' << text << '"';
    EXPECT_EQ(prefs.getBool("flag", false), expected.value_or(false)) << '"' << text << '"';
  }
  EXPECT_TRUE(ShellPreferences().getBool("absent", true));
}

// Decimal text with surrounding spaces, a sign, a fraction or an exponent is read. Trailing units,
// empty text, nan, inf and a decimal comma give the fallback of -7.
TEST(ShellPreferencesTest, NumbersMustBeWholeDecimalTexts) {
  const std::vector<std::pair<std::string, double>> cases = {
      {"30", 30}, {"2.5", 2.5}, {"-1", -1},  {" 15 ", 15}, {"1e3", 1000}, {"30s", -7},
      {"", -7},   {"abc", -7},  {"nan", -7}, {"inf", -7},  {"1,5", -7},
  };
  for (const auto& [text, expected] : cases) {
    ShellPreferences prefs(std::map<std::string, std::string>{{"DefaultResourceReadTimeout", text}});
    EXPECT_EQ(prefs.getNumber("defaultresourcereadtimeout", -7), expected) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tw
