/*
 * Turns the page's raw bridge text into either a BridgeCommand or a refusal with its reason. Size
 * is checked before parsing, and depth during it by BoundedJsonReader. The object must then carry
 * callbackId, service and action as strings, and args only as an array or null. Every refusal
 * still looks for callbackId in whatever value was read, so the page can be answered.
 */
#include "platform/container/BridgeMessage.h"

#include "platform/BoundedJsonReader.h"

namespace tw {
namespace {

// The page's script writes callbackId first: an oversized message's opening is enough to answer it.
constexpr std::size_t kOpeningBytes = 4096;

// Returns null for a non-object or for a missing or non-string member, so refuse() can take any
// partial value.
const Json* textMember(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

BridgeMessage refuse(std::string reason, const Json& partial) {
  BridgeMessage message;
  message.refusal = std::move(reason);
  if (const Json* callbackId = textMember(partial, "callbackId")) {
    message.callbackId = callbackId->get<std::string>();
  }
  return message;
}

}  // namespace

BridgeMessage BridgeMessage::parse(std::string_view text) {
  if (text.size() > kMaxBytes) {
    // Only the opening is read, so an oversized message is never parsed whole; refuse() searches
    // whatever value the reader returns for it for a callbackId.
    BoundedJsonReader::Result opening = BoundedJsonReader::read(text.substr(0, kOpeningBytes), kMaxDepth);
    return refuse("a bridge message larger than " + std::to_string(kMaxBytes) + " bytes", opening.value);
  }
  BoundedJsonReader::Result read = BoundedJsonReader::read(text, kMaxDepth);
  if (read.tooDeep) {
    return refuse("a bridge message nested deeper than " + std::to_string(kMaxDepth) + " levels", read.value);
  }
  if (!read.ok) {
    return refuse("a bridge message that is not valid JSON: " + read.error, read.value);
  }
  Json& json = read.value;
  if (!json.is_object()) {
    return refuse("a bridge message that is not a JSON object", json);
  }
  const Json* callbackId = textMember(json, "callbackId");
  const Json* service = textMember(json, "service");
  const Json* action = textMember(json, "action");
  if (!callbackId || !service || !action) {
    return refuse("a bridge message without callbackId, service and action texts", json);
  }
  // Args is moved out rather than copied. A missing args reads as null, which leaves the command's
  // default empty array in place.
  Json args = json.contains("args") ? std::move(json["args"]) : Json();
  if (!args.is_null() && !args.is_array()) {
    return refuse("a bridge message whose args are not an array", json);
  }
  BridgeMessage message;
  BridgeCommand& command = message.command.emplace();
  command.callbackId = callbackId->get<std::string>();
  command.service = service->get<std::string>();
  command.action = action->get<std::string>();
  if (args.is_array()) command.arguments = std::move(args);
  return message;
}

}  // namespace tw
