#pragma once

#include <variant>

#include "imageeditor/Image.h"
#include "imageeditor/ImageEditorError.h"

namespace tw {

using ImageEditOutcome = std::variant<Image, ImageEditorError>;

// Told how an edit ended. Main thread.
class ImageEditorDelegate {
 public:
  virtual ~ImageEditorDelegate() = default;
  virtual void editingDidFinish(const ImageEditOutcome& outcome) = 0;
  virtual void editingDidCancel() = 0;
};

}  // namespace tw
