/*
 * Provides trimming and blank checks for request arguments, plus the shared missing-parameter
 * message.
 */
#include "http/TWHttpArgsText.h"

namespace tw {

namespace {
constexpr const char* kWhitespace = " \t\n\r\v\f";
}

std::string TWHttpArgsText::trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(kWhitespace);
  // Empty or all-whitespace text returns empty. Only the six ASCII characters in kWhitespace are
  // removed, so " a b" with a trailing newline gives "a b".
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(kWhitespace);
  return text.substr(first, last - first + 1);
}

bool TWHttpArgsText::isBlank(const std::optional<std::string>& text) {
  return !text || trimmed(*text).empty();
}

std::string TWHttpArgsText::missingParameter(const std::string& name) {
  return "Missing/invalid value for parameter " + name;
}

}  // namespace tw
