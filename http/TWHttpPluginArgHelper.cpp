#include "http/TWHttpPluginArgHelper.h"

namespace tw {

std::optional<std::string> TWHttpPluginArgHelper::getBodyFromCommand(const BridgeCommand& command,
                                                                     size_t atIndex) {
  const Json* value = command.argumentAt(atIndex);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "1" : "0";
  if (value->is_number()) return value->dump();
  // Lone surrogates and other bad text in the page's object become U+FFFD rather than failing.
  if (value->is_object()) return value->dump(-1, ' ', false, Json::error_handler_t::replace);
  return std::nullopt;
}

}  // namespace tw
