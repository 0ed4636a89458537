/*
 * Sums the listed sizes of the files a version still lacks and compares that sum, plus the margin
 * kept free, with the free space, giving a readable refusal when it does not fit.
 */
#include "cache/TWFreeSpaceCheck.h"

#include <cstdio>
#include <set>

namespace tw {

TWFreeSpaceCheck::Need TWFreeSpaceCheck::bytesToFetch(
    const std::vector<std::string>& resources, const TWVersionManifest& manifest,
    const std::function<bool(const std::string&)>& isStored) {
  Need need;
  std::set<std::string> seen;
  for (const auto& url : resources) {
    // A URL listed twice or already stored adds nothing; a URL missing from urlSizes is only
    // counted apart, so its bytes are not in the sum.
    if (!seen.insert(url).second || isStored(url)) continue;
    auto size = manifest.urlSizes.find(TWVersionManifest::pathOf(url));
    if (size == manifest.urlSizes.end()) {
      ++need.unknownSizes;
    } else {
      need.bytes += size->second;
    }
  }
  return need;
}

std::optional<std::string> TWFreeSpaceCheck::refusal(const std::string& version, const Need& need,
                                                     uint64_t available, uint64_t margin) {
  // Written so that no sum can wrap around: sizes come from the server.
  if (need.bytes <= available && margin <= available - need.bytes) return std::nullopt;
  return "not enough free space for version " + version + ": needs " + megabytes(need.bytes, true) + ", " +
         megabytes(available, false) + " free (" + megabytes(margin, true) + " are kept free)";
}

std::string TWFreeSpaceCheck::megabytes(uint64_t bytes, bool roundUp) {
  constexpr uint64_t kTenthOfMB = 100 * 1000;
  // Example: 12,345,678 bytes is 123 tenths with 45,678 left over, so rounding up gives 124 tenths
  // ("12.4 MB") and rounding down gives "12.3 MB".
  const uint64_t tenths = bytes / kTenthOfMB + (roundUp && bytes % kTenthOfMB != 0 ? 1 : 0);
  char text[48];
  std::snprintf(text, sizeof text, "%llu.%llu MB", static_cast<unsigned long long>(tenths / 10),
                static_cast<unsigned long long>(tenths % 10));
  return text;
}

}  // namespace tw
