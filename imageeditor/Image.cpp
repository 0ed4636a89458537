/*
 * Maps between a displayed image and its stored bitmap for the eight orientation tags.
 * storedPosition turns a displayed point into a stored one. upright samples each displayed pixel
 * centre through it to fill a new up-tagged bitmap. crop maps two opposite corners of the
 * rectangle to find the stored block to copy, and keeps the tag.
 */
#include "imageeditor/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tw {

namespace {

using O = ImageOrientation;

// Where a displayed position (x, y) of a W x H displayed image lies in the stored bitmap.
Point storedPosition(O orientation, double W, double H, Point p) {
  const double x = p.x;
  const double y = p.y;
  switch (orientation) {
    case O::up:
      return {x, y};
    case O::down:
      return {W - x, H - y};
    case O::left:
      return {H - y, x};
    // For example, on a display 3000 wide, right sends displayed (x, y) to stored (y, 3000 - x).
    case O::right:
      return {y, W - x};
    case O::upMirrored:
      return {W - x, y};
    case O::downMirrored:
      return {x, H - y};
    case O::leftMirrored:
      return {y, x};
    case O::rightMirrored:
      return {H - y, W - x};
  }
  // Reached only for values outside the eight enumerators; the point stays as it is.
  return p;
}

}  // namespace

Image::Image(std::shared_ptr<const Bitmap> bitmap, ImageOrientation orientation)
    : bitmap_(std::move(bitmap)), orientation_(orientation) {}

Image::Image(Bitmap bitmap, ImageOrientation orientation)
    : Image(std::make_shared<const Bitmap>(std::move(bitmap)), orientation) {}

uint32_t Image::displayedWidth() const {
  // The sides swap for the four quarter-turn tags, so a 4000 x 3000 bitmap tagged left is 3000
  // wide.
  return exchangesSides(orientation_) ? bitmap_->height : bitmap_->width;
}

uint32_t Image::displayedHeight() const {
  return exchangesSides(orientation_) ? bitmap_->width : bitmap_->height;
}

Image Image::upright() const {
  if (orientation_ == O::up) {
    // Shares the bitmap rather than copying pixels.
    return *this;
  }
  const uint32_t W = displayedWidth();
  const uint32_t H = displayedHeight();
  const size_t pixelBytes = bytesPerPixel(bitmap_->format);
  Bitmap out = Bitmap::blank(W, H, bitmap_->format);
  for (uint32_t j = 0; j < H; ++j) {
    uint8_t* row = out.pixelAt(0, j);
    for (uint32_t i = 0; i < W; ++i) {
      // The pixel whose centre is at (i + 0.5, j + 0.5) on screen.
      const Point s = storedPosition(orientation_, W, H, {i + 0.5, j + 0.5});
      // Truncating the sampled centre picks the stored pixel. The 0.5 keeps W - x below W: for
      // down with W = 4, i = 3 samples 4 - 3.5 = 0.5, which is stored column 0.
      std::memcpy(row + i * pixelBytes,
                  bitmap_->pixelAt(static_cast<uint32_t>(s.x), static_cast<uint32_t>(s.y)), pixelBytes);
    }
  }
  return {std::move(out), O::up};
}

std::optional<Image> Image::crop(Rect rect) const {
  const double W = displayedWidth();
  const double H = displayedHeight();
  // A tag may reverse or swap axes, so the min and max below put the mapped corners back in order.
  const Point a = storedPosition(orientation_, W, H, rect.origin());
  const Point b = storedPosition(orientation_, W, H, {rect.maxX(), rect.maxY()});
  // Rounds each edge to the nearest pixel boundary inside the stored bitmap, so 10.6 becomes 11
  // and -5 becomes 0.
  const auto edge = [](double v, double limit) { return std::clamp(std::round(v), 0.0, limit); };
  const double sw = bitmap_->width;
  const double sh = bitmap_->height;
  const double left = edge(std::min(a.x, b.x), sw);
  const double right = edge(std::max(a.x, b.x), sw);
  const double top = edge(std::min(a.y, b.y), sh);
  const double bottom = edge(std::max(a.y, b.y), sh);
  // A rectangle wholly outside the image, or under half a pixel thick, rounds to equal edges and
  // gives nothing.
  if (!(right > left && bottom > top)) {
    return std::nullopt;
  }
  const auto x0 = static_cast<uint32_t>(left);
  const auto y0 = static_cast<uint32_t>(top);
  Bitmap out = Bitmap::blank(static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top),
                             bitmap_->format);
  for (uint32_t j = 0; j < out.height; ++j) {
    // Rows are copied in the stored layout, which is why the tag is kept.
    std::memcpy(out.pixelAt(0, j), bitmap_->pixelAt(x0, y0 + j), out.rowBytes());
  }
  return Image(std::move(out), orientation_);
}

}  // namespace tw
