#pragma once

#include <memory>
#include <optional>

#include "imageeditor/ImageEditorPluginDelegate.h"
#include "imageeditor/ImageEditorScreen.h"

namespace tw {

// Builds the editor screen for the plug-in. Main thread.
class ImageEditorInterface {
 public:
  // factory must outlive the interface.
  explicit ImageEditorInterface(ImageEditorScreenFactory& factory) : factory_(factory) {}

  // A screen showing image upright, whose controller saves nothing and tells delegate (when one is
  // given) how the edit ended.
  std::unique_ptr<ImageEditorScreen> buildControllerWithImage(const std::optional<Image>& image,
                                                              ImageEditorPluginDelegate* delegate);

 private:
  ImageEditorScreenFactory& factory_;
};

}  // namespace tw
