#pragma once

#include <optional>
#include <string>

#include "platform/container/BridgeCommand.h"

namespace tw {

// Reads the body argument of a send command.
class TWHttpPluginArgHelper {
 public:
  // A text unchanged; a number or boolean (true being 1) as its decimal text; an object as its
  // compact JSON text; anything else (arrays, null, absent) no body.
  static std::optional<std::string> getBodyFromCommand(const BridgeCommand& command, size_t atIndex);
};

}  // namespace tw
