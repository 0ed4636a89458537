#pragma once

#include "platform/Json.h"

namespace tw {

// An event with a dictionary of string keys to string values.
class TWEventProtocol {
 public:
  virtual ~TWEventProtocol() = default;
  virtual const Json& getData() const = 0;
};

}  // namespace tw
