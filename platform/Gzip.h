#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// gzip (RFC 1952) on zlib, for request bodies sent with "Content-Encoding: gzip". Any thread.

// bytes as one gzip member at the default compression level.
std::string gzipCompress(std::string_view bytes);
// The bytes of a gzip stream; absent when it is not one or is cut short.
std::optional<std::string> gzipDecompress(std::string_view compressed);

}  // namespace tw
