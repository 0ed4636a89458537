#pragma once

#include <string_view>

namespace tw {

// Whether text holds a control character: C0 (U+0000 to U+001F), DEL, or C1 (U+0080 to U+009F,
// as UTF-8), tab included. Names that end up in files, headers or terminals are refused with one:
// a line break starts a new line, an escape sequence drives a terminal.
inline bool hasControlCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

}  // namespace tw
