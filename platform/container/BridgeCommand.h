#pragma once

#include <optional>
#include <string>

#include "platform/Json.h"

namespace tw {

// One call from the web layer. Arguments are read by position; a missing or mistyped argument
// reads as absent rather than throwing.
struct BridgeCommand {
  std::string callbackId;
  std::string service;  // the plug-in's service name
  std::string action;
  Json arguments = Json::array();

  const Json* argumentAt(size_t index) const;
  std::optional<std::string> stringAt(size_t index) const;
  // A finite number: NaN and infinities read as absent (PageNumber).
  std::optional<double> numberAt(size_t index) const;
  std::optional<bool> boolAt(size_t index) const;
  // A JSON object at index, or absent.
  const Json* objectAt(size_t index) const;
  const Json* arrayAt(size_t index) const;
};

}  // namespace tw
