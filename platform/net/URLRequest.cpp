/*
 * Reads the media type out of a response's Content-Type field.
 */
#include "platform/net/URLRequest.h"

#include <algorithm>
#include <cctype>

namespace tw {

std::string HTTPURLResponse::mimeType() const {
  // The header map compares names without regard to case, so any spelling is found.
  auto it = headers.find("Content-Type");
  if (it == headers.end()) return {};
  // Drops parameters, blanks and case: "Text/HTML ; charset=utf-8" gives "text/html".
  std::string type = it->second.substr(0, it->second.find(';'));
  auto blank = [](unsigned char c) { return std::isspace(c); };
  type.erase(type.begin(), std::find_if_not(type.begin(), type.end(), blank));
  type.erase(std::find_if_not(type.rbegin(), type.rend(), blank).base(), type.end());
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type;
}

}  // namespace tw
