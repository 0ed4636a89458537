#include "platform/image/ImageDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

// jpeglib.h needs FILE declared first.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <libexif/exif-data.h>
#include <spng.h>

namespace tw {

namespace {

ImageDecodeResult failure(std::string error) { return {std::nullopt, std::move(error)}; }

std::string tooLarge(uint64_t width, uint64_t height, uint64_t maxPixels) {
  return "image of " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels exceeds the limit of " + std::to_string(maxPixels) + " pixels";
}

// The Orientation of IFD 0 in EXIF data (a JPEG file, or a TIFF block behind an "Exif\0\0"
// header); 1 when absent or out of range.
int exifOrientationOf(const uint8_t* data, size_t size) {
  if (size == 0 || size > UINT32_MAX) {
    return 1;
  }
  std::unique_ptr<ExifData, decltype(&exif_data_unref)> exif(
      exif_data_new_from_data(data, static_cast<unsigned int>(size)), &exif_data_unref);
  if (!exif) {
    return 1;
  }
  ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2) {
    return 1;
  }
  const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
  return value >= 1 && value <= 8 ? value : 1;
}

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to the
// decoding function with the message kept here.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
  bool truncated = false;
};

[[noreturn]] void jpegErrorExit(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  info->err->format_message(info, errors->message);
  std::longjmp(errors->jump, 1);
}

void jpegMessage(j_common_ptr info, int level) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  // Data ending early is filled in with grey by the library; a cut-off photo is refused instead.
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
    errors->truncated = true;
  }
}

// Everything the JPEG decoding touches across the jump lives here, in the caller's frame, so
// nothing with a destructor is skipped and no value is lost in a register.
struct JpegJob {
  jpeg_decompress_struct info;
  JpegErrors errors;
  std::span<const uint8_t> bytes;
  uint64_t maxPixels = 0;
  Bitmap bitmap;
  std::string error;
};

bool runJpegDecode(JpegJob& job) {
  job.info.err = jpeg_std_error(&job.errors.manager);
  job.errors.manager.error_exit = jpegErrorExit;
  job.errors.manager.emit_message = jpegMessage;
  if (setjmp(job.errors.jump)) {
    job.error = std::string("JPEG data is corrupt: ") + job.errors.message;
    jpeg_destroy_decompress(&job.info);
    return false;
  }
  jpeg_create_decompress(&job.info);
  jpeg_mem_src(&job.info, job.bytes.data(), static_cast<unsigned long>(job.bytes.size()));
  jpeg_read_header(&job.info, TRUE);
  const uint64_t width = job.info.image_width;
  const uint64_t height = job.info.image_height;
  if (width * height > job.maxPixels) {
    job.error = tooLarge(width, height, job.maxPixels);
    jpeg_destroy_decompress(&job.info);
    return false;
  }
  if (job.info.jpeg_color_space == JCS_CMYK || job.info.jpeg_color_space == JCS_YCCK) {
    job.error = "CMYK JPEG images are not supported";
    jpeg_destroy_decompress(&job.info);
    return false;
  }
  job.info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&job.info);
  job.bitmap.width = job.info.output_width;
  job.bitmap.height = job.info.output_height;
  job.bitmap.format = PixelFormat::RGB8;
  job.bitmap.pixels.resize(job.bitmap.rowBytes() * job.bitmap.height);
  while (job.info.output_scanline < job.info.output_height && !job.errors.truncated) {
    JSAMPROW row = job.bitmap.pixels.data() + size_t{job.info.output_scanline} * job.bitmap.rowBytes();
    jpeg_read_scanlines(&job.info, &row, 1);
  }
  if (job.errors.truncated) {
    job.error = "JPEG data ends before the image is complete";
    jpeg_destroy_decompress(&job.info);
    return false;
  }
  jpeg_finish_decompress(&job.info);
  jpeg_destroy_decompress(&job.info);
  return true;
}

ImageDecodeResult decodeJpeg(std::span<const uint8_t> bytes, uint64_t maxPixels) {
  auto job = std::make_unique<JpegJob>();
  job->bytes = bytes;
  job->maxPixels = maxPixels;
  if (!runJpegDecode(*job)) {
    return failure(job->error);
  }
  return {DecodedImage{std::move(job->bitmap), exifOrientationOf(bytes.data(), bytes.size())}, {}};
}

std::string spngError(const char* what, int code) { return std::string(what) + ": " + spng_strerror(code); }

ImageDecodeResult decodePng(std::span<const uint8_t> bytes, uint64_t maxPixels) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) {
    return failure("PNG decoder could not be created");
  }
  // Ancillary chunks are kept in memory by the decoder: bound them as well.
  spng_set_chunk_limits(ctx.get(), size_t{16} << 20, size_t{64} << 20);
  if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) {
    return failure(spngError("PNG data is corrupt", rc));
  }
  spng_ihdr header{};
  if (int rc = spng_get_ihdr(ctx.get(), &header)) {
    return failure(spngError("PNG data is corrupt", rc));
  }
  if (uint64_t{header.width} * header.height > maxPixels) {
    return failure(tooLarge(header.width, header.height, maxPixels));
  }
  spng_trns transparency{};
  const bool hasAlpha = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                        header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                        spng_get_trns(ctx.get(), &transparency) == 0;
  Bitmap bitmap;
  bitmap.width = header.width;
  bitmap.height = header.height;
  bitmap.format = hasAlpha ? PixelFormat::RGBA8 : PixelFormat::RGB8;
  const int format = hasAlpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), format, &size)) {
    return failure(spngError("PNG data is corrupt", rc));
  }
  bitmap.pixels.resize(size);
  if (size != bitmap.rowBytes() * bitmap.height) {
    return failure("PNG image has an unexpected layout");
  }
  if (int rc = spng_decode_image(ctx.get(), bitmap.pixels.data(), size, format, SPNG_DECODE_TRNS)) {
    return failure(spngError("PNG data is corrupt", rc));
  }
  int orientation = 1;
  spng_exif exif{};
  if (spng_get_exif(ctx.get(), &exif) == 0 && exif.data && exif.length > 0) {
    // The chunk holds the bare TIFF block; the EXIF reader expects it behind its APP1 header.
    std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    block.insert(block.end(), exif.data, exif.data + exif.length);
    orientation = exifOrientationOf(block.data(), block.size());
  }
  return {DecodedImage{std::move(bitmap), orientation}, {}};
}

bool startsWith(std::span<const uint8_t> bytes, std::initializer_list<uint8_t> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

ImageDecodeResult ImageDecoder::decode(std::span<const uint8_t> bytes) const {
  if (startsWith(bytes, {0xFF, 0xD8, 0xFF})) {
    return decodeJpeg(bytes, maxPixels_);
  }
  if (startsWith(bytes, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) {
    return decodePng(bytes, maxPixels_);
  }
  return failure("not a JPEG or PNG image");
}

}  // namespace tw
