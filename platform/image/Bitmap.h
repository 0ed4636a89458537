#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw {

// The pixel layouts the image code produces and accepts: 8 bits per component, RGB colour,
// components in memory order, alpha (where present) not premultiplied.
enum class PixelFormat : uint8_t { RGB8, RGBA8 };

constexpr size_t bytesPerPixel(PixelFormat format) { return format == PixelFormat::RGBA8 ? 4 : 3; }

// A stored pixel bitmap: rows top to bottom, tightly packed.
struct Bitmap {
  uint32_t width = 0;
  uint32_t height = 0;
  PixelFormat format = PixelFormat::RGBA8;
  std::vector<uint8_t> pixels;  // height rows of rowBytes() each

  // A bitmap of the given size with every byte zero.
  static Bitmap blank(uint32_t width, uint32_t height, PixelFormat format) {
    return {width, height, format, std::vector<uint8_t>(size_t{width} * height * bytesPerPixel(format))};
  }

  size_t rowBytes() const { return size_t{width} * bytesPerPixel(format); }
  const uint8_t* pixelAt(uint32_t x, uint32_t y) const {
    return pixels.data() + size_t{y} * rowBytes() + size_t{x} * bytesPerPixel(format);
  }
  uint8_t* pixelAt(uint32_t x, uint32_t y) {
    return pixels.data() + size_t{y} * rowBytes() + size_t{x} * bytesPerPixel(format);
  }

  friend bool operator==(const Bitmap&, const Bitmap&) = default;
};

}  // namespace tw
