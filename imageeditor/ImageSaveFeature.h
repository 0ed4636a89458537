#pragma once

#include <functional>
#include <optional>
#include <variant>

#include "imageeditor/Image.h"
#include "imageeditor/ImageEditorError.h"

namespace tw {

// What a save feature reports: a value (which may be nothing) or an error.
using ImageSaveOutcome = std::variant<std::optional<Image>, ImageEditorError>;

// What is done with the finished photo before the edit ends. Main thread.
class ImageSaveFeature {
 public:
  using Completion = std::function<void(const ImageSaveOutcome&)>;
  virtual ~ImageSaveFeature() = default;
  // Calls completion once.
  virtual void saveEditedImage(const Image& image, Completion completion) = 0;
};

}  // namespace tw
