#pragma once

#include "platform/Json.h"
#include "platform/net/HTTPHeaders.h"

namespace tw {

// The header rules of native requests: which caller headers a page may set, and how response
// headers are reported back to it.
class TWHttpHeadersUtils {
 public:
  // The caller's headers without those a page may not set (the forbidden names, and every name
  // under a forbidden prefix such as "proxy-" and "sec-"); names and values kept as given.
  static HTTPHeaders processRequestHeaders(const HTTPHeaders& headers);

  // Every response header under its lower-cased name, except the cookies it sets.
  static Json processResponseHeaders(const HTTPHeaders& headers);
};

}  // namespace tw
