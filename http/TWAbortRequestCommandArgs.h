#pragma once

#include <optional>
#include <string>

namespace tw {

// A page's abort request, checked.
struct TWAbortRequestCommandArgs {
  std::optional<std::string> requestId;  // exactly as received
  bool isValid = false;
  std::optional<std::string> errorMessage;

  static TWAbortRequestCommandArgs tryGetWithRequestId(const std::optional<std::string>& requestId);
};

}  // namespace tw
