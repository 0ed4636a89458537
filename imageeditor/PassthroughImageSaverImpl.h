#pragma once

#include "imageeditor/ImageSaveFeature.h"

namespace tw {

// Saves nothing: the photo only travels back to the page. Reports success with no value at once.
class PassthroughImageSaverImpl final : public ImageSaveFeature {
 public:
  void saveEditedImage(const Image& /*image*/, Completion completion) override {
    completion(std::optional<Image>());
  }
};

}  // namespace tw
