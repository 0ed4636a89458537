#pragma once

#include <string>
#include <string_view>

#include "platform/Json.h"

namespace tw {

// Reads JSON text from outside (a page, a server) without trusting its nesting. The value is built
// without recursion, and text nested deeper than maxDepth arrays and objects is refused as soon as
// the parser gets there, so nothing later (a copy, a dump, a destructor) walks an untrusted depth.
// Any thread.
class BoundedJsonReader {
 public:
  struct Result {
    bool ok = false;
    // The whole value when ok; otherwise what was read before the refusal (an object's members
    // that came before the fault, for instance), so a caller can still find where to answer.
    Json value;
    bool tooDeep = false;  // refused for its nesting alone (as far as it was read)
    std::string error;     // why the text was refused
  };

  static Result read(std::string_view text, int maxDepth);
};

}  // namespace tw
