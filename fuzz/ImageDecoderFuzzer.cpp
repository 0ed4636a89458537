// Image files as a page hands them to the editor (after Base64): JPEG with its EXIF orientation,
// PNG with its eXIf chunk, or anything else. Whatever decodes must keep the decoder's promises.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image/ImageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A lower pixel limit than the editor's keeps each run's memory small; the check is the same code.
  static const tw::ImageDecoder decoder(uint64_t{4} * 1024 * 1024);
  tw::ImageDecodeResult result = decoder.decode(std::span<const uint8_t>(data, size));
  if (!result.image) return 0;
  const tw::Bitmap& bitmap = result.image->bitmap;
  if (bitmap.pixels.size() != size_t{bitmap.height} * bitmap.rowBytes()) __builtin_trap();
  if (result.image->exifOrientation < 1 || result.image->exifOrientation > 8) __builtin_trap();
  return 0;
}
