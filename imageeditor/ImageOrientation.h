#pragma once

#include <cstdint>

namespace tw {

// How a stored bitmap is shown. The values are the system's own numbering; fromExif maps the
// EXIF Orientation values 1 to 8.
enum class ImageOrientation : uint8_t {
  up = 0,             // stored bitmap unchanged
  down = 1,           // turned half a turn
  left = 2,           // turned a quarter turn counter-clockwise
  right = 3,          // turned a quarter turn clockwise
  upMirrored = 4,     // mirrored left to right
  downMirrored = 5,   // mirrored top to bottom
  leftMirrored = 6,   // mirrored along the diagonal from top left to bottom right
  rightMirrored = 7,  // mirrored along the other diagonal
};

// up for values outside 1 to 8.
ImageOrientation imageOrientationFromExif(int exifOrientation);

// Whether the displayed width is the stored height.
bool exchangesSides(ImageOrientation orientation);

// The tag after a quarter turn clockwise / counter-clockwise, or a left-to-right mirror, of the
// displayed image. Values outside the eight stay as they are.
ImageOrientation rotatedRight(ImageOrientation orientation);
ImageOrientation rotatedLeft(ImageOrientation orientation);
ImageOrientation mirroredHorizontally(ImageOrientation orientation);

}  // namespace tw
