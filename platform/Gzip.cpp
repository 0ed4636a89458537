/*
 * Turns bytes into a single gzip member and back with zlib, using windowBits 31 so both sides use
 * gzip framing. Compression makes one deflate call into a worst-case-sized buffer and throws on
 * failure; decompression inflates in 64 KiB pieces and returns nullopt on failure.
 */
#include "platform/Gzip.h"

#include <zlib.h>

#include <stdexcept>

namespace tw {

namespace {

// windowBits 15 plus 16: a gzip header and trailer instead of zlib's.
constexpr int kGzipWindowBits = 15 + 16;
constexpr size_t kPiece = 64 * 1024;

}  // namespace

std::string gzipCompress(std::string_view bytes, GzipLevel level) {
  z_stream stream{};
  if (deflateInit2(&stream, level == GzipLevel::Smallest ? Z_BEST_COMPRESSION : Z_DEFAULT_COMPRESSION,
                   Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("gzip: cannot start the compressor");
  }
  // deflateBound is the worst-case size for the whole input, so one Z_FINISH call can end the
  // stream; the string is then trimmed to total_out.
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) {
    throw std::runtime_error("gzip: compression did not finish");
  }
  return out;
}

std::optional<std::string> gzipDecompress(std::string_view compressed) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
    return std::nullopt;
  }
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  int rc = Z_OK;
  // Only Z_OK continues: stream end, corrupt data or input cut short all leave the loop.
  while (rc == Z_OK) {
    const size_t before = out.size();
    out.resize(before + kPiece);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    stream.avail_out = static_cast<uInt>(kPiece);
    rc = inflate(&stream, Z_NO_FLUSH);
    // Keeps only what was written: if 10,000 of 65,536 bytes were filled, avail_out is 55,536 and
    // the string grows by 10,000.
    out.resize(before + kPiece - stream.avail_out);
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tw
