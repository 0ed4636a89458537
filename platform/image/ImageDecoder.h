#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/image/Bitmap.h"

namespace tw {

// A decoded image file: its stored bitmap and the orientation its metadata gives (the EXIF
// Orientation value, 1 to 8; 1 when the file has none or an invalid one).
struct DecodedImage {
  Bitmap bitmap;
  int exifOrientation = 1;
};

struct ImageDecodeResult {
  std::optional<DecodedImage> image;
  std::string error;  // why there is no image
};

// Decodes JPEG (libjpeg-turbo, orientation from its EXIF segment through libexif) and PNG
// (libspng, orientation from an eXIf chunk). Image files come from outside: the pixel count is
// checked against a limit from the header, before any pixel memory is taken, and corrupt or
// truncated data is refused rather than shown half-grey. JPEG comes out as RGB8; PNG as RGBA8 when
// it has transparency, else RGB8 (16-bit and grey PNGs are converted). Any thread.
class ImageDecoder {
 public:
  // 64 Mi pixels: well above any camera's photo, and the editor keeps up to three copies.
  static constexpr uint64_t kDefaultMaxPixels = uint64_t{64} * 1024 * 1024;

  explicit ImageDecoder(uint64_t maxPixels = kDefaultMaxPixels) : maxPixels_(maxPixels) {}

  ImageDecodeResult decode(std::span<const uint8_t> bytes) const;

 private:
  uint64_t maxPixels_;
};

}  // namespace tw
