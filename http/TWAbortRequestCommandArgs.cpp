/*
 * Validates an abort request: a request id that is absent, empty or only whitespace becomes an
 * InvalidArgument status naming the parameter.
 */
#include "http/TWAbortRequestCommandArgs.h"

#include "http/TWHttpArgsText.h"

namespace tw {

Result<TWAbortRequestCommandArgs> TWAbortRequestCommandArgs::tryGetWithRequestId(
    const std::optional<std::string>& requestId) {
  if (TWHttpArgsText::isBlank(requestId)) {
    return Status::invalidArgument(TWHttpArgsText::missingParameter("requestId"));
  }
  return TWAbortRequestCommandArgs{requestId};
}

}  // namespace tw
