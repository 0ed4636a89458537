#pragma once

#include <optional>
#include <string>

#include "platform/Status.h"

namespace tw {

// A page's abort request, checked.
struct TWAbortRequestCommandArgs {
  std::optional<std::string> requestId;  // exactly as received

  // A missing request id is an InvalidArgument status whose message the page receives.
  static Result<TWAbortRequestCommandArgs> tryGetWithRequestId(const std::optional<std::string>& requestId);
};

}  // namespace tw
