// The HTTP plug-in's commands as a page sends them: the bridge message text is parsed as the
// bridge parses it, then "sendRequest" and "abortRequest" arguments are checked and turned into
// the request's headers and body exactly as the plug-in does, without sending anything.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/TWAbortRequestCommandArgs.h"
#include "http/TWHttpHeadersUtils.h"
#include "http/TWHttpPluginArgHelper.h"
#include "http/TWSendRequestCommandArgs.h"
#include "platform/container/BridgeMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  BridgeMessage message = BridgeMessage::parse(text);
  if (!message.command) return 0;
  const BridgeCommand& command = *message.command;

  (void)TWAbortRequestCommandArgs::tryGetWithRequestId(command.stringAt(0));

  // The plug-in's base URL is the app's server; a page's relative URL resolves against it.
  const Result<TWSendRequestCommandArgs> checked = TWSendRequestCommandArgs::tryGetWithRequestId(
      command.stringAt(0), command.stringAt(1), command.stringAt(2), command.numberAt(4), command.objectAt(3),
      TWHttpPluginArgHelper::getBodyFromCommand(command, 5), std::string("https://app.example/App/"));
  // A refusal always says why.
  if (!checked.isOk() && checked.status().message().empty()) __builtin_trap();
  if (!checked.isOk()) return 0;
  const TWSendRequestCommandArgs& args = checked.value();
  if (args.url.rfind("http://", 0) != 0 && args.url.rfind("https://", 0) != 0) __builtin_trap();
  if (args.headers) {
    HTTPHeaders sent = TWHttpHeadersUtils::processRequestHeaders(*args.headers);
    // The page's headers read back as response headers go through the same filters.
    TWHttpHeadersUtils::processResponseHeaders(sent);
    for (const auto& [name, value] : sent) {
      if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) __builtin_trap();
    }
  }
  return 0;
}
