/*
 * save makes the photo upright and hands it to the save feature. In the feature's completion it
 * tells the delegate the outcome first, then passes the same outcome to the screen's completion.
 */
#include "imageeditor/ImageEditorControllerImpl.h"

namespace tw {

ImageEditorControllerImpl::ImageEditorControllerImpl(std::unique_ptr<ImageSaveFeature> saveImageFeature,
                                                     std::unique_ptr<ImageEditorDelegate> delegate)
    : saveImageFeature_(std::move(saveImageFeature)), delegate_(std::move(delegate)) {}

void ImageEditorControllerImpl::save(const Image& image, ImageSaveFeature::Completion completion) {
  Image upright = image.upright();
  saveImageFeature_->saveEditedImage(
      upright, [this, upright, completion = std::move(completion)](const ImageSaveOutcome& outcome) {
        if (delegate_) {
          if (const ImageEditorError* error = std::get_if<ImageEditorError>(&outcome)) {
            delegate_->editingDidFinish(*error);
          } else {
            // The page gets the photo the user made, whatever the save feature hands back.
            delegate_->editingDidFinish(upright);
          }
        }
        if (completion) {
          completion(outcome);
        }
      });
}

}  // namespace tw
