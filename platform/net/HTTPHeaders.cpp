/*
 * Orders header names without regard to case, and checks header names and values.
 */
#include "platform/net/HTTPHeaders.h"

#include <algorithm>
#include <cctype>

namespace tw {

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
  // Compares byte by byte after lower-casing, so "Content-Type" and "content-type" are the same
  // map key.
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

bool isHeaderName(std::string_view name) {
  static constexpr std::string_view kSeparators = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kSeparators.find(c) != std::string_view::npos;
  });
}

bool isHeaderValue(std::string_view value) {
  // The view holds three characters, the NUL included; a plain literal would end at the NUL.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace tw
