#pragma once

#include <optional>

#include "imageeditor/Image.h"
#include "imageeditor/ImageEditorError.h"

namespace tw {

// The plug-in's side of an edit's end. Main thread.
class ImageEditorPluginDelegate {
 public:
  virtual ~ImageEditorPluginDelegate() = default;
  virtual void finishEditing(const std::optional<Image>& image,
                             const std::optional<ImageEditorError>& error) = 0;
  virtual void didCancelEdit() = 0;
};

}  // namespace tw
