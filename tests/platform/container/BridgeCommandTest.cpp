/*
 * Checks that BridgeCommand reads its argument array by position and expected kind. A value of the
 * right kind comes back. A mistyped, null, out-of-range or non-array argument comes back as
 * nullopt or nullptr, and a number that is not finite reads as absent. Also checks
 * PageNumber::clampedInteger, which truncates a double toward zero and holds it between two
 * bounds, even for values too large for int64_t.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/container/BridgeCommand.h"
#include "platform/container/PageNumber.h"

namespace tw {
namespace {

TEST(BridgeCommandTest, ArgumentsReadByPositionAndKindWithMissingOrMistypedAbsent) {
  BridgeCommand command{"cb1", "TWCache", "startCaching",
                        Json::array({"text", 42, true, Json{{"k", 1}}, Json::array({1, 2}), nullptr})};
  EXPECT_EQ(command.stringAt(0), "text");
  EXPECT_EQ(command.numberAt(1), 42.0);
  EXPECT_EQ(command.boolAt(2), true);
  ASSERT_NE(command.objectAt(3), nullptr);
  EXPECT_EQ(command.objectAt(3)->at("k"), 1);
  ASSERT_NE(command.arrayAt(4), nullptr);
  EXPECT_EQ(command.arrayAt(4)->size(), 2u);
  // Mistyped.
  EXPECT_EQ(command.numberAt(0), std::nullopt);
  EXPECT_EQ(command.stringAt(1), std::nullopt);
  EXPECT_EQ(command.boolAt(1), std::nullopt);
  EXPECT_EQ(command.objectAt(4), nullptr);
  EXPECT_EQ(command.arrayAt(3), nullptr);
  // null and out of range.
  EXPECT_EQ(command.argumentAt(5), nullptr);
  EXPECT_EQ(command.stringAt(5), std::nullopt);
  EXPECT_EQ(command.argumentAt(6), nullptr);
  EXPECT_EQ(command.stringAt(100), std::nullopt);
}

TEST(BridgeCommandTest, ArgumentsThatAreNotAnArrayReadAsAbsent) {
  // The arguments are an object with the key "0", so position 0 must not be looked up as a key.
  BridgeCommand command{"cb", "S", "a", Json{{"0", "x"}}};
  EXPECT_EQ(command.argumentAt(0), nullptr);
  EXPECT_EQ(command.stringAt(0), std::nullopt);
}

TEST(BridgeCommandTest, NumbersThatAreNotFiniteReadAsAbsent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 1e300 is finite however large, and -0.5 is negative but finite, so both come back unchanged.
  BridgeCommand command{"cb", "S", "a", Json::array({inf, -inf, nan, 1e300, -0.5})};
  EXPECT_EQ(command.numberAt(0), std::nullopt);
  EXPECT_EQ(command.numberAt(1), std::nullopt);
  EXPECT_EQ(command.numberAt(2), std::nullopt);
  EXPECT_EQ(command.numberAt(3), 1e300);
  EXPECT_EQ(command.numberAt(4), -0.5);
}

TEST(PageNumberTest, NumbersAreTruncatedAndHeldInRangeWithoutAnOutOfRangeConversion) {
  struct Case {
    double number;
    int64_t expected;
  };
  // 9.3e18 is beyond int64_t: converting it before holding it in range would be undefined.
  const Case cases[] = {
      {1e300, 16}, {-1e300, 1}, {2000, 16}, {16, 16}, {16.99, 16},  {2.9, 2},
      {1, 1},      {0.5, 1},    {0, 1},     {-7, 1},  {9.3e18, 16},
  };
  for (const Case& c : cases) {
    // Worked cases: 16.99 truncates to 16 and stays. 0.5 truncates to 0, below the lower bound 1,
    // so 1 comes back. -1e300 and -7 likewise give 1.
    EXPECT_EQ(PageNumber::clampedInteger(c.number, 1, 16), c.expected) << c.number;
  }
  // Truncation is toward zero, so -2.5 gives -2, not -3.
  EXPECT_EQ(PageNumber::clampedInteger(-2.5, -10, 10), -2);
  EXPECT_EQ(PageNumber::clampedInteger(1e300, 0, std::numeric_limits<int64_t>::max()),
            std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace tw
