#include "http/TWAbortRequestCommandArgs.h"

#include "http/TWHttpArgsText.h"

namespace tw {

TWAbortRequestCommandArgs TWAbortRequestCommandArgs::tryGetWithRequestId(
    const std::optional<std::string>& requestId) {
  TWAbortRequestCommandArgs args;
  args.requestId = requestId;
  if (TWHttpArgsText::isBlank(requestId)) {
    args.errorMessage = TWHttpArgsText::missingParameter("requestId");
    return args;
  }
  args.isValid = true;
  return args;
}

}  // namespace tw
