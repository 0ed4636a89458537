// A patch as a hostile server would send it: the applier reads its frame and decodes it against a
// base the device holds. Whatever the bytes, it refuses or rebuilds exactly the size asked for,
// and its decoder stays within its memory bound.
//
// Input: 3 bytes of the size the manifest gives (little-endian), 2 bytes of the base's length,
// the base, then the patch.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cache/TWBytePatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw;
  if (size < 5) return 0;
  const uint64_t expectedSize = data[0] | (uint64_t{data[1]} << 8) | (uint64_t{data[2]} << 16);
  const size_t baseLength = std::min<size_t>(data[3] | (size_t{data[4]} << 8), size - 5);
  const std::string_view base(reinterpret_cast<const char*>(data) + 5, baseLength);
  const std::string_view patch(reinterpret_cast<const char*>(data) + 5 + baseLength, size - 5 - baseLength);
  TWBytePatch::Usage usage;
  const Result<std::string> rebuilt = TWBytePatch::apply(base, patch, expectedSize, &usage);
  if (usage.decoderPeakBytes > TWBytePatch::kMaxDecoderBytes) std::abort();
  if (rebuilt.isOk() && rebuilt->size() != expectedSize) std::abort();
  return 0;
}
