#include <gtest/gtest.h>

#include "platform/container/BridgeCommand.h"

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
  BridgeCommand command{"cb", "S", "a", Json{{"0", "x"}}};
  EXPECT_EQ(command.argumentAt(0), nullptr);
  EXPECT_EQ(command.stringAt(0), std::nullopt);
}

}  // namespace
}  // namespace tw
