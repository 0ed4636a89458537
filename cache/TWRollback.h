#pragma once

#include <string>

namespace tw {

// What a rollback did: the version that was left and the one that runs now.
struct TWRollback {
  std::string fromVersion;
  // The version running now; the shipped copy's token when the shipped copy serves again.
  std::string toVersion;
  bool toShippedCopy = false;
};

}  // namespace tw
