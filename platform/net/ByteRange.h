#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/HTTPHeaders.h"

namespace tw {

// How to answer a GET for a representation of a known size, given the request's "Range" and
// "If-Range" header fields (RFC 9110, byte ranges only):
//   - no Range, a Range that does not parse, a unit other than bytes, an If-Range (we send no
//     validators, so none can match), or more than one range: 200 and the whole representation;
//   - one satisfiable range ("bytes=10-19", "bytes=10-", "bytes=-20"; a last byte beyond the end
//     is the end): 206 with "Content-Range: bytes FIRST-LAST/SIZE";
//   - one range that starts at or beyond the end (an empty representation has none that does
//     not) or the suffix "-0": 416 with "Content-Range: bytes */SIZE" and no body.
// Every answer carries "Accept-Ranges: bytes". Stateless; any thread.
struct ByteRange {
  int statusCode = 200;
  uint64_t offset = 0;  // the first byte to send
  uint64_t length = 0;  // how many bytes to send from offset

  static ByteRange answer(const HTTPHeaders& requestHeaders, uint64_t size);
  // The same for the raw field values (absent: the field was not sent).
  static ByteRange answer(std::optional<std::string_view> range, std::optional<std::string_view> ifRange,
                          uint64_t size);

  bool isPartial() const { return statusCode == 206; }
  bool isUnsatisfiable() const { return statusCode == 416; }

  // Adds "Accept-Ranges" and, for 206 and 416, "Content-Range" (size: the whole representation's).
  void addHeaders(HTTPHeaders& responseHeaders, uint64_t size) const;

  static constexpr const char* kRangeHeader = "Range";
  static constexpr const char* kIfRangeHeader = "If-Range";
};

}  // namespace tw
