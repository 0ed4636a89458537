#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// A look at a property list's bytes before libplist reads them. Stored files are input too, and
// libplist trusts what it reads in ways they must not be trusted with: a text holding a NUL
// character (U+0000 in a binary list's UTF-16 text) fails an assertion inside it and aborts the
// process, and its reader and its free walk the nesting by recursion. Bytes that pass hold no NUL
// in any text, nest at most maxDepth arrays and dictionaries, and (binary lists) have every
// object, length and reference inside the file and no reference cycle. Any thread.
class PropertyListPrecheck {
 public:
  // Why bytes must not be handed to libplist; absent when they may. Bytes that are neither an XML
  // nor a binary list pass: libplist refuses them itself.
  static std::optional<std::string> problemOf(std::string_view bytes, int maxDepth);
};

}  // namespace tw
