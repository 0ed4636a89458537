#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cache/TWVersionManifest.h"

namespace tw {

// Whether the files a version still needs fit on the cache's disk with a margin left free, decided
// before the first byte is fetched, so a full disk refuses an update instead of failing it halfway.
class TWFreeSpaceCheck {
 public:
  struct Need {
    uint64_t bytes = 0;
    // Listed URLs to fetch whose size the manifest does not give (not counted in bytes).
    size_t unknownSizes = 0;
  };

  // The listed size of every URL of resources that is not stored yet (isStored), each URL once.
  static Need bytesToFetch(const std::vector<std::string>& resources, const TWVersionManifest& manifest,
                           const std::function<bool(const std::string& url)>& isStored);

  // Why version does not fit ("not enough free space for version v2: needs 12.4 MB, 3.1 MB free
  // (50 MB are kept free)"), or absent when need and margin fit into available.
  static std::optional<std::string> refusal(const std::string& version, const Need& need, uint64_t available,
                                            uint64_t margin);

  // Bytes in megabytes (10^6) with one decimal, rounded up or down.
  static std::string megabytes(uint64_t bytes, bool roundUp);
};

}  // namespace tw
