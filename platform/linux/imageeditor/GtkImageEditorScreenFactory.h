#pragma once

#include "imageeditor/ImageEditorScreen.h"

namespace tw {

// Makes the GTK editor screen. Main thread.
class GtkImageEditorScreenFactory final : public ImageEditorScreenFactory {
 public:
  std::unique_ptr<ImageEditorScreen> makeScreen(std::optional<Image> uprightImage,
                                                std::unique_ptr<ImageEditorController> controller) override;
};

}  // namespace tw
