/*
 * Typed positional readers over a command's arguments. Each goes through argumentAt, so an index
 * past the end, an arguments value that is not an array, a JSON null, or a value of the wrong type
 * all read as absent.
 */
#include "platform/container/BridgeCommand.h"

#include "platform/container/PageNumber.h"

namespace tw {

const Json* BridgeCommand::argumentAt(size_t index) const {
  // Checking is_array first means size() and operator[] are only ever used on an array.
  if (!arguments.is_array() || index >= arguments.size()) {
    return nullptr;
  }
  const Json& value = arguments[index];
  // The page passes null (or undefined) for an argument it leaves out.
  return value.is_null() ? nullptr : &value;
}

std::optional<std::string> BridgeCommand::stringAt(size_t index) const {
  const Json* value = argumentAt(index);
  if (!value || !value->is_string()) {
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<double> BridgeCommand::numberAt(size_t index) const {
  const Json* value = argumentAt(index);
  return value ? PageNumber::finite(*value) : std::nullopt;
}

std::optional<bool> BridgeCommand::boolAt(size_t index) const {
  const Json* value = argumentAt(index);
  if (!value || !value->is_boolean()) {
    return std::nullopt;
  }
  return value->get<bool>();
}

const Json* BridgeCommand::objectAt(size_t index) const {
  const Json* value = argumentAt(index);
  // The pointer refers into arguments, so it stays valid only while the command lives unchanged.
  return value && value->is_object() ? value : nullptr;
}

const Json* BridgeCommand::arrayAt(size_t index) const {
  const Json* value = argumentAt(index);
  return value && value->is_array() ? value : nullptr;
}

}  // namespace tw
