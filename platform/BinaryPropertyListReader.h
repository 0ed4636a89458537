#pragma once

#include <string_view>

#include "platform/Json.h"
#include "platform/Status.h"

namespace tw {

// Reads binary property lists ("bplist00") straight into JSON values, as jsonFromPropertyList
// maps them: dictionaries become objects (of a key given twice, the last value stays), arrays and
// sets arrays, ASCII and UTF-16 texts UTF-8 strings (an 8-bit text byte for byte), integers the
// signed 64-bit pattern of their low 8 bytes, reals doubles, booleans booleans. Any thread.
//
// Stored files are input: every offset, length and reference is checked inside the file, the
// walk keeps its own stack (no recursion), and what has no JSON form or no sound reading is
// refused: dates, data, UIDs, null, a text with a NUL or an unpaired UTF-16 surrogate, a
// container holding itself, nesting deeper than maxDepth arrays and dictionaries, and lists whose
// shared objects would expand past bounds no written list comes near: more values than the file
// has bytes, or more text than 64 times its size (and 64 MiB). Objects no reference reaches are
// not looked at. Shared texts and numbers, which writers use for repeated values, are fine.
class BinaryPropertyListReader {
 public:
  static bool isBinary(std::string_view bytes) { return bytes.starts_with(kMagic); }

  // The value of the list, or a Corrupt status that says what is wrong with bytes.
  static Result<Json> read(std::string_view bytes, int maxDepth);

  static constexpr std::string_view kMagic = "bplist00";
};

}  // namespace tw
