#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw {

// How careful the cache is with new versions; the cache plug-in reads it from the app's
// preferences at start-up. The defaults are on wherever they are safe for every app.
struct TWUpdatePolicy {
  static constexpr uint64_t kDefaultFreeSpaceMarginBytes = 50ull * 1000 * 1000;

  // A version swapped in stays on trial until it has started healthy once; an unhealthy start goes
  // back to the version before it, which is kept until then ("AutoRollback").
  bool autoRollback = true;
  // Before downloading, the bytes to fetch are compared with the free space of the cache's file
  // system, keeping freeSpaceMarginBytes free ("CheckFreeSpace", "FreeSpaceMarginMB").
  bool checkFreeSpace = true;
  uint64_t freeSpaceMarginBytes = kDefaultFreeSpaceMarginBytes;
  // The publisher's Ed25519 public keys (Base64 of their 32 bytes, "UpdatePublicKey"): one key, or
  // several separated by blanks or commas while a publisher moves to a new key. When set, only
  // versions whose manifest is signed with one of them, and whose files match the SHA-256 it names,
  // are taken; everything else is refused before it is stored. Off when absent.
  std::optional<std::string> publicKey;

  // The keys publicKey lists, in order.
  std::vector<std::string> publicKeys() const {
    std::vector<std::string> keys;
    if (!publicKey) return keys;
    std::string key;
    for (char c : *publicKey + " ") {
      if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
        if (!key.empty()) keys.push_back(std::exchange(key, {}));
      } else {
        key += c;
      }
    }
    return keys;
  }
};

}  // namespace tw
