#pragma once

#include <memory>
#include <optional>

#include "imageeditor/ImageOrientation.h"
#include "platform/image/Bitmap.h"
#include "platform/ui/Rect.h"

namespace tw {

// A photo in the editor: an immutable stored bitmap and the tag saying how it is shown. One unit
// of the displayed size is one pixel. Turning or mirroring makes a new Image on the same bitmap;
// only upright() and crop() copy pixels.
class Image {
 public:
  // bitmap must not be null.
  Image(std::shared_ptr<const Bitmap> bitmap, ImageOrientation orientation);
  Image(Bitmap bitmap, ImageOrientation orientation);

  const Bitmap& bitmap() const { return *bitmap_; }
  const std::shared_ptr<const Bitmap>& sharedBitmap() const { return bitmap_; }
  ImageOrientation orientation() const { return orientation_; }

  uint32_t displayedWidth() const;
  uint32_t displayedHeight() const;
  Size size() const {
    return {static_cast<double>(displayedWidth()), static_cast<double>(displayedHeight())};
  }

  // The same picture as a bitmap of the displayed size with the tag up, in the same pixel
  // format; this image itself when the tag is already up.
  Image upright() const;

  // The part of the stored bitmap under rect (in displayed pixels), with the same tag, so it is
  // shown as it was. Fractional edges go to the nearest pixel edge; the part outside the image
  // is cut off. Absent when nothing of the image is left.
  std::optional<Image> crop(Rect rect) const;

  Image withOrientation(ImageOrientation orientation) const { return {bitmap_, orientation}; }

 private:
  std::shared_ptr<const Bitmap> bitmap_;
  ImageOrientation orientation_;
};

}  // namespace tw
