/*
 * Builds the GTK editor screen as a new ImageEditorViewController given the upright image and the
 * controller.
 */
#include "platform/linux/imageeditor/GtkImageEditorScreenFactory.h"

#include "platform/linux/imageeditor/ImageEditorViewController.h"

namespace tw {

std::unique_ptr<ImageEditorScreen> GtkImageEditorScreenFactory::makeScreen(
    std::optional<Image> uprightImage, std::unique_ptr<ImageEditorController> controller) {
  return std::make_unique<ImageEditorViewController>(std::move(uprightImage), std::move(controller));
}

}  // namespace tw
