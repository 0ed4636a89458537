#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "imageeditor/CropView.h"
#include "imageeditor/ImageEditorScreen.h"
#include "platform/WeakPtr.h"
#include "platform/linux/imageeditor/GtkDragGesture.h"

namespace tw {

// The editor screen on GTK 4: a modal window on black showing the photo fitted to the space
// above the buttons (mirror, quarter turn left), the crop view exactly over it, and cancel and
// done in the tool bar at the bottom. The one-finger drag on the photo area is the only gesture.
// Closing the window is a cancel. Main thread.
class ImageEditorViewController final : public ImageEditorScreen {
 public:
  // How the screen is arranged: portrait has the buttons in a row under the photo and cancel and
  // done in the tool bar; landscape has the buttons in a column beside the photo and cancel and
  // done in the top bar. A window wider than tall counts as landscape.
  enum class Orientation { portrait = 0, landscape = 1 };

  // Free space around the photo: the area's margin plus the photo's own inset on the sides.
  static constexpr double kSideInset = 24;
  static constexpr double kTopBottomInset = 8;

  ImageEditorViewController(std::optional<Image> image, std::unique_ptr<ImageEditorController> controller);
  ~ImageEditorViewController() override;

  // ImageEditorScreen
  void present(ViewController* presenter) override;
  void dismiss() override;

  // The actions of the buttons and the bar items.
  void flipHorizontaly();
  void rotateLeft();
  void saveImage();
  void cancelEdit();

  GtkWindow* window() const { return window_; }
  GtkWidget* photoArea() const { return area_; }
  const std::optional<Image>& shownImage() const { return image_; }
  CropView& cropView() { return *cropView_; }
  GtkDragGesture& rectPanGesture() { return *rectPanGesture_; }
  Orientation arrangement() const { return arrangement_; }
  GtkWidget* toolBar() const { return toolBar_; }
  GtkWidget* buttonsMainStack() const { return buttons_; }
  // Where the photo is drawn inside the photo area, for its current size.
  Rect photoFrame() const;

  // Lays the crop view over the photo for the area's current size.
  void layOutPhoto();

 private:
  static void draw(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer self);
  void drawPhoto(cairo_t* cr, Rect frame);
  void showImage(std::optional<Image> image);
  void close();
  static Orientation orientationForSize(int width, int height);
  void windowSizeChanged();
  void applyArrangement(Orientation orientation);

  std::unique_ptr<ImageEditorController> controller_;
  std::optional<Image> originalImage_;
  std::optional<Image> image_;  // the photo shown now
  GtkWindow* window_ = nullptr;
  GtkWidget* area_ = nullptr;  // the gestures view: holds the photo and the crop view
  GtkWidget* buttons_ = nullptr;
  GtkWidget* body_ = nullptr;  // the photo area and the buttons, in a column or a row
  GtkWidget* toolBar_ = nullptr;
  GtkWidget* topBar_ = nullptr;
  GtkWidget* topCancel_ = nullptr;
  GtkWidget* topDone_ = nullptr;
  Orientation traits_ = Orientation::portrait;       // the window's shape as last seen
  Orientation arrangement_ = Orientation::portrait;  // the arrangement applied
  std::unique_ptr<GtkDragGesture> rectPanGesture_;
  std::unique_ptr<CropView> cropView_;
  // The stored bitmap prepared for drawing; turns and mirrors reuse it with another transform.
  cairo_surface_t* surface_ = nullptr;
  const Bitmap* surfaceBitmap_ = nullptr;
  // Lets work queued for a later turn of the main loop find out the screen has gone.
  WeakPtrFactory<ImageEditorViewController> weakFactory_{this};
};

}  // namespace tw
