/*
 * Turns the page's "report" command into an in-process notification carrying state, version and
 * text, once the state has been checked against the three known values.
 */
#include "platform/container/UpdateStatusPlugin.h"

#include "platform/NotificationCenter.h"
#include "platform/Utf8.h"

namespace tw {

bool UpdateStatusPlugin::execute(const BridgeCommand& command) {
  if (command.action != "report") {
    return false;
  }
  const Json& args = command.arguments;
  auto text = [&args](size_t index) -> std::string {
    // A missing or non-string argument gives empty text.
    if (!args.is_array() || index >= args.size() || !args[index].is_string()) return {};
    return std::string(utf8Prefix(args[index].get<std::string>(), kMaxTextLength));
  };
  const std::string state = text(0);
  if (state != "current" && state != "offline" && state != "failed") {
    // An unknown state gets an error result and posts nothing; returning true still marks the
    // command as handled.
    commandDelegate()->sendResult(BridgeResult::error("state must be \"current\", \"offline\" or \"failed\""),
                                  command.callbackId);
    return true;
  }
  NotificationCenter::defaultCenter().post(Notification{
      kUpdateSettledNotification, this, Json{{"state", state}, {"version", text(1)}, {"text", text(2)}}});
  commandDelegate()->sendResult(BridgeResult::ok(), command.callbackId);
  return true;
}

}  // namespace tw
