#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "imageeditor/ImageEditorDelegate.h"
#include "imageeditor/ImageSaveFeature.h"

namespace tw {

// The image operations the editor screen calls. Main thread.
class ImageEditorController {
 public:
  virtual ~ImageEditorController() = default;

  // Finishes the edit with image; calls completion once with the outcome.
  virtual void save(const Image& image, ImageSaveFeature::Completion completion) = 0;
  // rect is in displayed pixels; absent when it leaves nothing of the image.
  virtual std::optional<Image> crop(const Image& image, Rect rect) = 0;
  // Turns and mirrors change only the tag: no pixel is copied.
  virtual Image rotateRight(const Image& image) = 0;
  virtual Image rotateLeft(const Image& image) = 0;
  virtual Image flipHorizontally(const Image& image) = 0;

  // Who is told how the edit ended, or null.
  virtual ImageEditorDelegate* delegate() const = 0;
};

}  // namespace tw
