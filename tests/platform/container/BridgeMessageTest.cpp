/*
 * Checks BridgeMessage::parse, which turns a JSON text into a command (callbackId, service, action
 * and an arguments array) or into a refusal text saying why not. A refusal still carries the
 * callbackId whenever it could be read, even from a text cut short, so the caller can answer that
 * callback. The nesting limit kMaxDepth and the size limit kMaxBytes are tested at their edges.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/container/BridgeMessage.h"

namespace tw {
namespace {

// A message whose single argument is `depth` arrays inside each other.
std::string nestedMessage(const std::string& callbackId, int depth) {
  // With depth 2 the single argument is [[]], so the whole message nests depth + 2 levels: the
  // object, the args array, then the inner arrays.
  return R"({"callbackId":")" + callbackId + R"(","service":"Echo","action":"echo","args":[)" +
         std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']') + "]}";
}

TEST(BridgeMessageTest, ACommandIsReadWithItsArguments) {
  BridgeMessage message = BridgeMessage::parse(
      R"({"callbackId":"Echo1","service":"Echo","action":"echo","args":[1,"two",{"three":[3]}]})");
  ASSERT_TRUE(message.command) << message.refusal;
  EXPECT_EQ(message.command->callbackId, "Echo1");
  EXPECT_EQ(message.command->service, "Echo");
  EXPECT_EQ(message.command->action, "echo");
  EXPECT_EQ(message.command->arguments, Json::parse(R"([1,"two",{"three":[3]}])"));

  // A missing args member and an explicit null both give an empty arguments array rather than a
  // refusal.
  for (const char* noArgs : {R"({"callbackId":"c","service":"S","action":"a"})",
                             R"({"callbackId":"c","service":"S","action":"a","args":null})"}) {
    BridgeMessage bare = BridgeMessage::parse(noArgs);
    ASSERT_TRUE(bare.command) << noArgs;
    EXPECT_EQ(bare.command->arguments, Json::array()) << noArgs;
  }
}

TEST(BridgeMessageTest, RefusalsSayWhyAndKeepTheCallbackIdentifierWhenThereIsOne) {
  struct Case {
    std::string text;
    std::string reason;
    std::optional<std::string> callbackId;
  };
  // The c1 and c2 cases name their callback because those members were read before the fault. c5
  // is over the limit because of the levels that the object and args add.
  const Case cases[] = {
      {"not json", "not valid JSON", std::nullopt},
      {"[1, 2]", "not a JSON object", std::nullopt},
      {R"({"service":7})", "without callbackId, service and action", std::nullopt},
      {R"({"callbackId":"c1","service":"S"})", "without callbackId, service and action", "c1"},
      {R"({"callbackId":"c2","service":"S","action":"a","args":"x"})", "args are not an array", "c2"},
      // Cut short: the members read before the fault still name the callback.
      {R"({"callbackId":"c3","service":"S","action":"a","args":[1,)", "not valid JSON", "c3"},
      {nestedMessage("c4", 100000), "nested deeper than 64 levels", "c4"},
      {nestedMessage("c5", 64), "nested deeper than 64 levels", "c5"},  // the args array is one more
  };
  for (const Case& c : cases) {
    BridgeMessage message = BridgeMessage::parse(c.text);
    // substr(0, 80) keeps failure output short for the 100000-level text.
    EXPECT_FALSE(message.command) << c.text.substr(0, 80);
    EXPECT_NE(message.refusal.find(c.reason), std::string::npos) << message.refusal;
    EXPECT_EQ(message.callbackId, c.callbackId) << c.text.substr(0, 80);
  }
}

TEST(BridgeMessageTest, NestingUpToTheLimitIsAccepted) {
  // The message object and its args array are two levels: 62 more make 64.
  BridgeMessage message = BridgeMessage::parse(nestedMessage("ok", BridgeMessage::kMaxDepth - 2));
  ASSERT_TRUE(message.command) << message.refusal;
  // Walks into the first element of each array, counting the args array as level 1, until it
  // reaches the innermost empty array. kMaxDepth - 2 inner arrays plus args give kMaxDepth - 1,
  // because the object itself is not counted here.
  const Json* level = &message.command->arguments;
  int depth = 1;
  while (!level->empty()) {
    level = &level->front();
    ++depth;
  }
  EXPECT_EQ(depth, BridgeMessage::kMaxDepth - 1);
}

TEST(BridgeMessageTest, AMessageLargerThanTheLimitIsRefusedFromItsOpeningAlone) {
  // The callbackId comes before the oversized string, so it can still be reported even though the
  // text is refused for its size.
  std::string text = R"({"callbackId":"big","service":"Echo","action":"echo","args":[")";
  text.append(BridgeMessage::kMaxBytes, 'x');
  text += "\"]}";
  BridgeMessage message = BridgeMessage::parse(text);
  EXPECT_FALSE(message.command);
  EXPECT_NE(message.refusal.find("larger than"), std::string::npos) << message.refusal;
  EXPECT_EQ(message.callbackId, "big");
}

}  // namespace
}  // namespace tw
