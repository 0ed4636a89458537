#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// A look at an XML property list's bytes before libplist reads them. Stored files are input too,
// and libplist trusts what it reads in ways they must not be trusted with: a text holding a NUL
// character fails an assertion inside it and aborts the process, and its reader and its free walk
// the nesting by recursion. Bytes that pass hold no NUL and nest at most maxDepth arrays and
// dictionaries. Binary lists never pass: BinaryPropertyListReader reads them without libplist.
// Any thread.
class PropertyListPrecheck {
 public:
  // Why bytes must not be handed to libplist; absent when they may. Bytes that are not an XML
  // list pass: libplist refuses them itself.
  static std::optional<std::string> problemOf(std::string_view bytes, int maxDepth);
};

}  // namespace tw
