#pragma once

#include <optional>
#include <string>
#include <string_view>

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

  // text with its %XX escapes decoded; a "%" not followed by two hex digits stays as it is.
  static std::string percentDecode(const std::string& text);

  // Whether text is a scheme as RFC 3986 writes one: a letter, then letters, digits, "+", "-" and
  // ".". Nothing else may stand where a scheme goes (a desktop entry's MIME type, a link's prefix).
  static constexpr bool isScheme(std::string_view text) {
    if (text.empty() || !isLetter(text[0])) return false;
    for (char c : text) {
      if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
  }

 private:
  static constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
};

}  // namespace tw
