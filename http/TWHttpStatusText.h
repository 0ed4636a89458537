#pragma once

#include <string>

namespace tw {

// Short reason phrases of HTTP status codes, as reported to the page beside the code.
class TWHttpStatusText {
 public:
  // The phrase of status; for an unknown code the phrase of its class ("success", "client error",
  // ...), and "unknown" beyond them.
  static std::string localizedStringForStatusCode(int status);
};

}  // namespace tw
