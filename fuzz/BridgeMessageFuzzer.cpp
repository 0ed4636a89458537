// Bridge messages as a page can send them: any text at all reaches BridgeMessage::parse. What it
// accepts is then used the way plug-ins and the answer path use it: read by position, copied and
// written out as JSON.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/container/BridgeMessage.h"
#include "platform/container/BridgeResult.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  BridgeMessage message = BridgeMessage::parse(text);
  if (!message.command) {
    // A refusal is answered with its reason; the callback identifier is page text.
    if (message.callbackId) {
      Json::array({*message.callbackId, "ERROR", message.refusal})
          .dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return 0;
  }
  const BridgeCommand command = *message.command;  // plug-ins copy commands into their work
  for (size_t i = 0; i < command.arguments.size() + 1; ++i) {
    command.stringAt(i);
    command.numberAt(i);
    command.boolAt(i);
    command.objectAt(i);
    command.arrayAt(i);
  }
  BridgeResult echoed = BridgeResult::ok(command.arguments);
  Json::array({command.callbackId, "OK", echoed.payload, false})
      .dump(-1, ' ', false, Json::error_handler_t::replace);
  return 0;
}
