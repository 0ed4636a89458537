#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/container/BridgeCommand.h"

namespace tw {

// One message of the page's bridge channel: the JSON text of {callbackId, service, action, args}.
// A page is outside input, so a message longer than kMaxBytes or nested deeper than kMaxDepth is
// refused before any of it is copied or walked: the depth a plug-in ever sees is bounded.
struct BridgeMessage {
  // Room for a camera photo in Base64 (the editor) or a large request body, and no more.
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  // Far beyond any command's arguments; a stack-safe depth for every later copy and dump.
  static constexpr int kMaxDepth = 64;

  std::optional<BridgeCommand> command;  // absent when the message is refused
  std::string refusal;                   // why it was refused
  // The refused message's callback identifier, when one could be read: the page gets its error
  // answer there instead of waiting for ever.
  std::optional<std::string> callbackId;

  static BridgeMessage parse(std::string_view text);
};

}  // namespace tw
