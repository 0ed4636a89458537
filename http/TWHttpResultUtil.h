#pragma once

#include <optional>
#include <string>

#include "platform/Json.h"

namespace tw {

// The one JSON object every answer of the HTTP plug-in carries: {"requestId", "data", "error"}.
class TWHttpResultUtil {
 public:
  enum ErrorCode { InvalidArguments = 1, TimedOut = 2, RequestFailed = 3 };

  // {"errorCode": code, "errorMessage": message}
  static Json errorDetailWithErrorCode(int code, const std::string& message);
  static Json errorPayloadForRequestId(const std::optional<std::string>& requestId, int errorCode,
                                       const std::string& errorMessage);
  // Absent data becomes null.
  static Json successPayloadForRequestId(const std::optional<std::string>& requestId,
                                         const std::optional<Json>& data);
};

}  // namespace tw
