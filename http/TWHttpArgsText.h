#pragma once

#include <optional>
#include <string>

namespace tw {

// Text helpers shared by the argument checks of native requests.
class TWHttpArgsText {
 public:
  // text without leading and trailing whitespace and newlines.
  static std::string trimmed(const std::string& text);
  // True when text is absent or only whitespace and newlines.
  static bool isBlank(const std::optional<std::string>& text);
  // "Missing/invalid value for parameter <name>".
  static std::string missingParameter(const std::string& name);
};

}  // namespace tw
