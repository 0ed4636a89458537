/*
 * Turns a Bitmap into the bytes of a PNG file with libspng. The bitmap's size and format become
 * the IHDR header, all rows are encoded in one finalising call into the encoder's own buffer, and
 * that buffer is copied into a vector. Any failing step gives no result.
 */
#include "platform/image/PngEncoder.h"

#include <spng.h>

#include <cstdlib>
#include <memory>

namespace tw {

std::optional<std::vector<uint8_t>> encodePng(const Bitmap& bitmap) {
  // The size must match the layout exactly, because the encoder reads pixels.size() bytes as
  // tightly packed rows of rowBytes() each.
  if (bitmap.width == 0 || bitmap.height == 0 || bitmap.pixels.size() != bitmap.rowBytes() * bitmap.height) {
    return std::nullopt;
  }
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
  if (!ctx || spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1) != 0) {
    return std::nullopt;
  }
  spng_ihdr header{};
  header.width = bitmap.width;
  header.height = bitmap.height;
  header.bit_depth = 8;
  header.color_type =
      bitmap.format == PixelFormat::RGBA8 ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  if (spng_set_ihdr(ctx.get(), &header) != 0) {
    return std::nullopt;
  }
  if (spng_encode_image(ctx.get(), bitmap.pixels.data(), bitmap.pixels.size(), SPNG_FMT_PNG,
                        SPNG_ENCODE_FINALIZE) != 0) {
    return std::nullopt;
  }
  size_t length = 0;
  int error = 0;
  // The encoded buffer leaves the context here and is the caller's to release, so it is freed with
  // std::free once it has been copied.
  std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &length, &error),
                                                     &std::free);
  if (!buffer || error != 0) {
    return std::nullopt;
  }
  const auto* begin = static_cast<const uint8_t*>(buffer.get());
  return std::vector<uint8_t>(begin, begin + length);
}

}  // namespace tw
