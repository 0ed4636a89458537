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

  // "scheme://host[:port]", as a browser serialises the origin of such a URL.
  std::string origin() const { return scheme + "://" + host + (port ? ":" + std::to_string(*port) : ""); }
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

  // The percent-decoded value of the first query item called name in the absolute URL text ("2"
  // for "b" in "...?a=1&b=2"), or absent when there is none or text is no absolute URL.
  static std::optional<std::string> queryItem(const std::string& text, const std::string& name);
};

}  // namespace tw
