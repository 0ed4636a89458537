#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// The pieces of an absolute URL that request handling needs, split with plain string code (this
// runs for every request of the web view). Only the generic "scheme://authority/path?query#fragment"
// form is understood; anything else leaves the parts empty.
struct TWURLParts {
  std::string scheme;
  std::string authority;
  std::string rawPath;               // as written, percent escapes kept
  std::optional<std::string> query;  // without "?", absent when the URL has no "?"

  static TWURLParts parse(std::string_view url);

  // The path with percent escapes decoded and no trailing slash except for the root.
  std::string path() const;
  // Whether the query holds an item named exactly name ("a=1&name=2", "name", "name=").
  bool hasQueryItem(std::string_view name) const;
};

// Decodes %XX escapes; a "%" not followed by two hex digits is kept as it is.
std::string percentDecode(std::string_view text);

}  // namespace tw
