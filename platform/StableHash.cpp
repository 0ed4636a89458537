/*
 * Hashes text with XXH3 and builds the application key from host and path joined by a slash.
 */
#include "platform/StableHash.h"

#include <xxhash.h>

namespace tw {

uint64_t stableHash64(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

std::string applicationKey(std::string_view hostname, std::string_view applicationPath) {
  std::string text;
  text.reserve(hostname.size() + 1 + applicationPath.size());
  text.append(hostname).append("/").append(applicationPath);
  return std::to_string(stableHash64(text));
}

}  // namespace tw
