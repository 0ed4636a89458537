/*
 * Builds image fixtures for the editor tests. It makes labelled bitmaps whose channels record
 * where each pixel is stored, JPEG files written with libjpeg that may carry a hand-built EXIF
 * segment holding one Orientation tag, and grey PNGs written with libspng. It also has a reader
 * that decodes Base64 image text through the platform decoder and turns any failure into a gtest
 * failure.
 */
#include "tests/imageeditor/ImageFixtures.h"

#include <gtest/gtest.h>

// jpeglib.h needs FILE declared first.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <spng.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/Crypto.h"
#include "platform/image/ImageDecoder.h"

namespace tw {

Bitmap labelledBitmap(uint32_t width, uint32_t height, PixelFormat format, uint8_t fill) {
  Bitmap bitmap = Bitmap::blank(width, height, format);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = bitmap.pixelAt(x, y);
      // Positions are cut to 8 bits, so labels repeat every 256 pixels: x = 399 reads as 143.
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = fill;
      if (format == PixelFormat::RGBA8) {
        p[3] = static_cast<uint8_t>(255 - x);
      }
    }
  }
  return bitmap;
}

namespace {

std::vector<uint8_t> exifSegment(int orientation, bool bigEndian) {
  const auto u16 = [bigEndian](std::vector<uint8_t>& out, unsigned v) {
    if (bigEndian) {
      out.insert(out.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    } else {
      out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    }
  };
  const auto u32 = [&u16, bigEndian](std::vector<uint8_t>& out, unsigned v) {
    // Big-endian writes the high 16 bits first, little-endian the low; u16 then orders the bytes
    // within each half.
    u16(out, bigEndian ? v >> 16 : v & 0xFFFF);
    u16(out, bigEndian ? v & 0xFFFF : v >> 16);
  };
  std::vector<uint8_t> out = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(),
             bigEndian ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
  // TIFF header: the byte-order mark, then 42, then the offset of the first IFD, counted from the
  // start of this 8-byte header.
  u16(out, 42);
  u32(out, 8);       // IFD 0 right after the header
  u16(out, 1);       // one entry
  u16(out, 0x0112);  // Orientation
  u16(out, 3);       // SHORT
  u32(out, 1);
  u16(out, static_cast<unsigned>(orientation));
  // The 4-byte value field holds the SHORT in its first two bytes, padded with zero.
  u16(out, 0);
  u32(out, 0);  // no next IFD
  return out;
}

}  // namespace

std::vector<uint8_t> encodeJpeg(const Bitmap& rgb, std::optional<int> exifOrientation, bool bigEndianExif) {
  if (rgb.format != PixelFormat::RGB8) {
    throw std::invalid_argument("encodeJpeg takes RGB8");
  }
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and grows buffer with malloc, hence std::free below.
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = rgb.width;
  info.image_height = rgb.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  // TRUE limits the quantisation tables to baseline values.
  jpeg_set_quality(&info, 100, TRUE);
  // 1 x 1 sampling for all three components turns chroma subsampling off, so colour edges stay
  // sharp.
  for (int c = 0; c < 3; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  // libjpeg accepts markers only after jpeg_start_compress and before the first scanline; APP1 is
  // where EXIF goes.
  jpeg_start_compress(&info, TRUE);
  if (exifOrientation) {
    const std::vector<uint8_t> exif = exifSegment(*exifOrientation, bigEndianExif);
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  while (info.next_scanline < info.image_height) {
    // libjpeg's row type is non-const; compression only reads the row.
    JSAMPROW row = const_cast<uint8_t*>(rgb.pixelAt(0, info.next_scanline));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

std::vector<uint8_t> encodeGreyPng(uint32_t width, uint32_t height, const std::vector<uint8_t>& grey) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = width;
  header.height = height;
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  spng_set_ihdr(ctx, &header);
  int rc = spng_encode_image(ctx, grey.data(), grey.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  size_t length = 0;
  // The PNG buffer is fetched only when encoding succeeded; the caller owns it and frees it with
  // free.
  void* png = rc == 0 ? spng_get_png_buffer(ctx, &length, &rc) : nullptr;
  // The context is freed before the check, so the throw leaves nothing allocated.
  spng_ctx_free(ctx);
  if (!png) {
    throw std::runtime_error("grey PNG fixture could not be encoded");
  }
  std::vector<uint8_t> out(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + length);
  std::free(png);
  return out;
}

std::optional<Bitmap> bitmapOfBase64Image(const std::string& base64) {
  const std::optional<std::vector<uint8_t>> bytes = base64Decode(base64);
  if (!bytes) {
    // ADD_FAILURE records a non-fatal failure and returns normally, so the caller still gets
    // nullopt to check.
    ADD_FAILURE() << "not Base64 text";
    return std::nullopt;
  }
  ImageDecodeResult decoded = ImageDecoder().decode(*bytes);
  if (!decoded.image) {
    ADD_FAILURE() << "not an image: " << decoded.error;
    return std::nullopt;
  }
  return std::move(decoded.image->bitmap);
}

}  // namespace tw
