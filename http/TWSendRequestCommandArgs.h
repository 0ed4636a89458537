#pragma once

#include <optional>
#include <string>

#include "platform/Json.h"
#include "platform/Status.h"
#include "platform/net/HTTPHeaders.h"

namespace tw {

// A page's send request, checked. The page is outside input: besides the documented checks, the
// resolved URL must be http or https, and header names and values must be what HTTP can carry
// (no CR, LF or NUL that would split a header line).
struct TWSendRequestCommandArgs {
  std::optional<std::string> requestId;  // exactly as received
  std::string url;                       // resolved
  int method = 0;                        // 0 none, 1 GET, 2 POST
  double timeout = 0;                    // milliseconds, unchanged
  std::optional<HTTPHeaders> headers;
  std::optional<std::string> body;  // POST only

  // headers: a JSON object of header name to value (a text, number or boolean), or null. A failed
  // check is an InvalidArgument status whose message the page receives.
  static Result<TWSendRequestCommandArgs> tryGetWithRequestId(const std::optional<std::string>& requestId,
                                                      const std::optional<std::string>& url,
                                                      const std::optional<std::string>& method,
                                                      std::optional<double> timeout, const Json* headers,
                                                      const std::optional<std::string>& body,
                                                      const std::optional<std::string>& baseUrl);
};

}  // namespace tw
