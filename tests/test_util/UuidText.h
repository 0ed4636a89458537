#pragma once

#include <string_view>

namespace tw::test {

// Whether text is a UUID in canonical 8-4-4-4-12 form with upper-case hexadecimal digits.
// (Plain code rather than std::regex, which trips GCC 12's warnings in sanitizer builds.)
inline bool isCanonicalUpperUuid(std::string_view text) {
  if (text.size() != 36) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    const bool hexDigit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (hyphenPlace ? c != '-' : !hexDigit) {
      return false;
    }
  }
  return true;
}

}  // namespace tw::test
