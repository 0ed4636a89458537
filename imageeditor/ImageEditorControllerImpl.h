/*
 * Joins a save feature and a delegate, owning both, into the controller the screen uses. crop and
 * the turns forward to Image and the orientation helpers, so turning or mirroring only changes the
 * tag on the shared bitmap.
 */
#pragma once

#include <memory>

#include "imageeditor/ImageEditorController.h"

namespace tw {

// The editor's operations on Image, finishing through a save feature and telling a delegate.
class ImageEditorControllerImpl final : public ImageEditorController {
 public:
  // saveImageFeature must not be null by the time save is called. delegate may be null, and then
  // the end of the edit reaches no one.
  ImageEditorControllerImpl(std::unique_ptr<ImageSaveFeature> saveImageFeature,
                            std::unique_ptr<ImageEditorDelegate> delegate);

  void save(const Image& image, ImageSaveFeature::Completion completion) override;
  std::optional<Image> crop(const Image& image, Rect rect) override { return image.crop(rect); }
  // An up image turned right is tagged right, and four turns bring it back to up.
  Image rotateRight(const Image& image) override {
    return image.withOrientation(rotatedRight(image.orientation()));
  }
  Image rotateLeft(const Image& image) override {
    return image.withOrientation(rotatedLeft(image.orientation()));
  }
  Image flipHorizontally(const Image& image) override {
    return image.withOrientation(mirroredHorizontally(image.orientation()));
  }
  ImageEditorDelegate* delegate() const override { return delegate_.get(); }

 private:
  std::unique_ptr<ImageSaveFeature> saveImageFeature_;
  std::unique_ptr<ImageEditorDelegate> delegate_;
};

}  // namespace tw
