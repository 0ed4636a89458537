/*
 * Turns EXIF orientation numbers into tags, and works out how turning or mirroring the displayed
 * picture changes a tag. rotatedRight, rotatedLeft and mirroredHorizontally each rearrange the
 * eight tags. rotatedLeft undoes rotatedRight, and mirroredHorizontally undoes itself.
 */
#include "imageeditor/ImageOrientation.h"

namespace tw {

using O = ImageOrientation;

ImageOrientation imageOrientationFromExif(int exifOrientation) {
  // EXIF 1 and every value outside 2 to 8, including 0, fall through to up.
  switch (exifOrientation) {
    case 2:
      return O::upMirrored;
    case 3:
      return O::down;
    case 4:
      return O::downMirrored;
    case 5:
      return O::leftMirrored;
    case 6:
      return O::right;
    case 7:
      return O::rightMirrored;
    case 8:
      return O::left;
    default:
      return O::up;
  }
}

bool exchangesSides(ImageOrientation orientation) {
  switch (orientation) {
    case O::left:
    case O::right:
    case O::leftMirrored:
    case O::rightMirrored:
      return true;
    default:
      return false;
  }
}

ImageOrientation rotatedRight(ImageOrientation orientation) {
  switch (orientation) {
    // Repeated calls cycle up, right, down, left and back to up.
    case O::up:
      return O::right;
    case O::down:
      return O::left;
    case O::left:
      return O::up;
    case O::right:
      return O::down;
    // The mirrored tags cycle upMirrored, rightMirrored, downMirrored, leftMirrored and back to
    // upMirrored.
    case O::upMirrored:
      return O::rightMirrored;
    case O::downMirrored:
      return O::leftMirrored;
    case O::leftMirrored:
      return O::upMirrored;
    case O::rightMirrored:
      return O::downMirrored;
  }
  // Reached only for values outside the eight enumerators.
  return orientation;
}

ImageOrientation rotatedLeft(ImageOrientation orientation) {
  switch (orientation) {
    case O::up:
      return O::left;
    case O::down:
      return O::right;
    case O::left:
      return O::down;
    case O::right:
      return O::up;
    case O::upMirrored:
      return O::leftMirrored;
    case O::downMirrored:
      return O::rightMirrored;
    case O::leftMirrored:
      return O::downMirrored;
    case O::rightMirrored:
      return O::upMirrored;
  }
  return orientation;
}

ImageOrientation mirroredHorizontally(ImageOrientation orientation) {
  switch (orientation) {
    case O::up:
      return O::upMirrored;
    case O::upMirrored:
      return O::up;
    case O::down:
      return O::downMirrored;
    case O::downMirrored:
      return O::down;
    // For the quarter-turn tags, a mirror pairs left with rightMirrored and right with
    // leftMirrored.
    case O::left:
      return O::rightMirrored;
    case O::rightMirrored:
      return O::left;
    case O::right:
      return O::leftMirrored;
    case O::leftMirrored:
      return O::right;
  }
  return orientation;
}

}  // namespace tw
