#pragma once

#include <cstddef>
#include <string_view>

namespace tw {

// The longest start of text of at most maxBytes that does not end inside a UTF-8 sequence: cutting
// there keeps valid UTF-8 valid (JSON output refuses anything else).
inline std::string_view utf8Prefix(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace tw
