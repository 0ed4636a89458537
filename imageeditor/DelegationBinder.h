#pragma once

#include "imageeditor/ImageEditorDelegate.h"
#include "imageeditor/ImageEditorPluginDelegate.h"

namespace tw {

// Passes the editor's outcome on to the plug-in. The plug-in outlives every editor it opens (it
// closes an open one when it goes), so the reference stays valid.
class DelegationBinder final : public ImageEditorDelegate {
 public:
  explicit DelegationBinder(ImageEditorPluginDelegate& delegate) : delegate_(delegate) {}

  void editingDidFinish(const ImageEditOutcome& outcome) override {
    if (const Image* image = std::get_if<Image>(&outcome)) {
      delegate_.finishEditing(*image, std::nullopt);
    } else {
      delegate_.finishEditing(std::nullopt, std::get<ImageEditorError>(outcome));
    }
  }
  void editingDidCancel() override { delegate_.didCancelEdit(); }

 private:
  ImageEditorPluginDelegate& delegate_;
};

}  // namespace tw
