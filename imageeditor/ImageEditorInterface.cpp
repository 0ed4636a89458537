/*
 * Assembles an editor: it wraps the plug-in delegate in a DelegationBinder, builds a controller
 * with the pass-through saver, and gives the screen factory an upright copy of the photo with the
 * controller.
 */
#include "imageeditor/ImageEditorInterface.h"

#include "imageeditor/DelegationBinder.h"
#include "imageeditor/ImageEditorControllerImpl.h"
#include "imageeditor/PassthroughImageSaverImpl.h"

namespace tw {

std::unique_ptr<ImageEditorScreen> ImageEditorInterface::buildControllerWithImage(
    const std::optional<Image>& image, ImageEditorPluginDelegate* delegate) {
  std::unique_ptr<ImageEditorDelegate> binder;
  // Without a delegate the controller gets a null one, and the edit's end reaches no one.
  if (delegate) {
    binder = std::make_unique<DelegationBinder>(*delegate);
  }
  auto controller = std::make_unique<ImageEditorControllerImpl>(std::make_unique<PassthroughImageSaverImpl>(),
                                                                std::move(binder));
  std::optional<Image> upright;
  if (image) {
    // The factory therefore receives only up-tagged pixels.
    upright = image->upright();
  }
  return factory_.makeScreen(std::move(upright), std::move(controller));
}

}  // namespace tw
