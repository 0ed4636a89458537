#pragma once

#include <string>

namespace tw {

// text with every occurrence of from replaced by to, left to right; what to brings in is not
// looked at again. An empty from changes nothing.
inline std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace tw
