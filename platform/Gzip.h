#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// gzip (RFC 1952) on zlib, for request bodies sent with "Content-Encoding: gzip" and the files of
// packages. Any thread.

enum class GzipLevel { Default, Smallest };

// bytes as one gzip member: at zlib's default level, or its smallest (what Debian wants of the
// files a package compresses).
std::string gzipCompress(std::string_view bytes, GzipLevel level = GzipLevel::Default);
// The bytes of a gzip stream; absent when it is not one or is cut short.
std::optional<std::string> gzipDecompress(std::string_view compressed);

}  // namespace tw
