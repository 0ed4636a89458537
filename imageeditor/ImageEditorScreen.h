#pragma once

#include <memory>
#include <optional>

#include "imageeditor/Image.h"
#include "imageeditor/ImageEditorController.h"

namespace tw {

class ViewController;

// The editor screen as the plug-in sees it: the platform builds it around the photo and the
// controller, which it owns, and ends the edit through the controller (done) or its delegate
// (cancel). Main thread.
class ImageEditorScreen {
 public:
  virtual ~ImageEditorScreen() = default;

  // Shows the screen modally, animated, inside a navigation container (a bar at the top and a
  // tool bar at the bottom), over the container's view controller.
  virtual void present(ViewController* presenter) = 0;

  // Takes the screen away without ending the edit through the delegate (the plug-in is going, or
  // a newer edit replaces this one). Nothing happens when it is not shown.
  virtual void dismiss() = 0;
};

// Makes editor screens; the platform's user-interface layer supplies it.
class ImageEditorScreenFactory {
 public:
  virtual ~ImageEditorScreenFactory() = default;
  virtual std::unique_ptr<ImageEditorScreen> makeScreen(
      std::optional<Image> uprightImage, std::unique_ptr<ImageEditorController> controller) = 0;
};

}  // namespace tw
