#pragma once

#include <optional>
#include <string>

namespace tw {

// The parts of an absolute URL that callers compare or check.
struct URLComponents {
  std::string scheme;       // lower case
  std::string host;         // lower case; empty when the URL has none
  std::optional<int> port;  // only when the URL names one
  std::string path;
};

// RFC 3986 parsing and reference resolution, on the same parser URL loading uses, so what is
// checked here is what gets loaded. Any thread.
class URLParser {
 public:
  // The parts of an absolute URL, or absent when text is no absolute URL.
  static std::optional<URLComponents> parse(const std::string& text);

  // reference resolved against the absolute URL base (an absolute reference stands alone), or
  // absent when either cannot be read.
  static std::optional<std::string> resolve(const std::string& base, const std::string& reference);
};

}  // namespace tw
