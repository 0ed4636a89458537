#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/Bitmap.h"

namespace tw {

// A bitmap whose every pixel tells where it is stored: red = x, green = y, blue = fill (and
// alpha = 255 - x for RGBA), so a pixel found elsewhere names its source exactly.
Bitmap labelledBitmap(uint32_t width, uint32_t height, PixelFormat format = PixelFormat::RGB8,
                      uint8_t fill = 7);

// A JPEG file of an RGB8 bitmap at quality 100 without chroma subsampling; with an EXIF APP1
// segment holding only the Orientation tag when exifOrientation is given (big- or little-endian).
std::vector<uint8_t> encodeJpeg(const Bitmap& rgb, std::optional<int> exifOrientation = std::nullopt,
                                bool bigEndianExif = true);

// A PNG file of an 8-bit grey bitmap (one byte a pixel), written by the PNG library directly.
std::vector<uint8_t> encodeGreyPng(uint32_t width, uint32_t height, const std::vector<uint8_t>& grey);

// The bitmap of an image file given as Base64 text, as the editor plug-in answers; absent, with a
// test failure naming why, when the text or the file is bad.
std::optional<Bitmap> bitmapOfBase64Image(const std::string& base64);

}  // namespace tw
