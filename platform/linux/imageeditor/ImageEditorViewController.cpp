/*
 * Shows a modal GTK window where a photo is mirrored, turned and cropped. A drawing area paints
 * the image scaled to fit, through a cached cairo surface and an orientation transform. The crop
 * view is drawn on top and driven by a drag gesture in photo coordinates. Mirror and turn ask the
 * controller for a new image and lay out again. Done maps the crop rectangle from screen units to
 * the displayed image's units, asks the controller to crop and save, and closes the window later
 * through a weak pointer. The buttons move between a bottom bar and the header when the window's
 * shape flips.
 */
#include "platform/linux/imageeditor/ImageEditorViewController.h"

#include <algorithm>
#include <numbers>

#include "platform/RunLoop.h"
#include "platform/linux/imageeditor/CairoCanvas.h"

namespace tw {

namespace {

constexpr double kQuarterTurn = std::numbers::pi / 2;

// Maps the stored bitmap's coordinates onto a W x H displayed image, as the tag shows it.
void applyOrientation(cairo_t* cr, ImageOrientation tag, double W, double H) {
  using O = ImageOrientation;
  // Each case maps bitmap point (x, y) into the displayed frame: down gives (W - x, H - y) and
  // right gives (W - y, x), so the bitmap's top-left corner lands at the top-right.
  switch (tag) {
    case O::up:
      break;
    case O::down:
      cairo_translate(cr, W, H);
      cairo_rotate(cr, 2 * kQuarterTurn);
      break;
    case O::left:
      cairo_translate(cr, 0, H);
      cairo_rotate(cr, -kQuarterTurn);
      break;
    case O::right:
      cairo_translate(cr, W, 0);
      cairo_rotate(cr, kQuarterTurn);
      break;
    case O::upMirrored:
      cairo_translate(cr, W, 0);
      cairo_scale(cr, -1, 1);
      break;
    case O::downMirrored:
      cairo_translate(cr, 0, H);
      cairo_scale(cr, 1, -1);
      break;
    case O::leftMirrored:
      // Rotating by -90 degrees and then flipping y maps (x, y) to (y, x), which stays inside the
      // frame, so no translation is needed.
      cairo_scale(cr, 1, -1);
      cairo_rotate(cr, -kQuarterTurn);
      break;
    case O::rightMirrored:
      // Here (x, y) becomes (W - y, H - x).
      cairo_translate(cr, W, H);
      cairo_scale(cr, -1, 1);
      cairo_rotate(cr, -kQuarterTurn);
      break;
  }
}

// Cairo's 32-bit pixels hold premultiplied ARGB in native byte order.
cairo_surface_t* surfaceOf(const Bitmap& bitmap) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(bitmap.width),
                                                        static_cast<int>(bitmap.height));
  // cairo asks for a flush before raw pixels are written and for marking the surface dirty
  // afterwards.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Only RGBA8 carries alpha; any other format is drawn opaque.
  const bool alpha = bitmap.format == PixelFormat::RGBA8;
  for (uint32_t y = 0; y < bitmap.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (uint32_t x = 0; x < bitmap.width; ++x) {
      const uint8_t* p = bitmap.pixelAt(x, y);
      const uint32_t a = alpha ? p[3] : 255;
      // Premultiplies with rounding: c = 200 at a = 128 gives (25600 + 127) / 255 = 100.
      const auto pre = [a](uint8_t c) { return (c * a + 127) / 255; };
      // Bytes 0, 1 and 2 are taken as red, green and blue and packed as a native 32-bit ARGB word.
      row[x] = (a << 24) | (pre(p[0]) << 16) | (pre(p[1]) << 8) | pre(p[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

GtkWidget* actionButton(const char* iconName, const char* tooltip, GCallback action, gpointer self) {
  GtkWidget* button = gtk_button_new_from_icon_name(iconName);
  gtk_widget_set_size_request(button, 32, 32);
  gtk_widget_set_tooltip_text(button, tooltip);
  gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
  gtk_widget_add_css_class(button, "tidewell-image-editor-action");
  // Swapped, so the callback receives self first, matching the one-parameter lambdas passed in.
  g_signal_connect_swapped(button, "clicked", action, self);
  return button;
}

void installStyle() {
  static bool installed = false;
  // Installed once per process. While there is no display it returns without marking, so a later
  // call tries again.
  if (installed || !gdk_display_get_default()) {
    return;
  }
  installed = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  ".tidewell-image-editor, .tidewell-image-editor actionbar > revealer > box "
                                  "{ background: black; color: white; } "
                                  ".tidewell-image-editor-action { color: white; }",
                                  -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display holds its own reference to the provider.
  g_object_unref(css);
}

}  // namespace

ImageEditorViewController::ImageEditorViewController(std::optional<Image> image,
                                                     std::unique_ptr<ImageEditorController> controller)
    : controller_(std::move(controller)), originalImage_(image), image_(std::move(image)) {
  installStyle();
  window_ = GTK_WINDOW(gtk_window_new());
  g_object_ref_sink(window_);  // kept until this object goes, even after the window closes
  gtk_widget_add_css_class(GTK_WIDGET(window_), "tidewell-image-editor");
  gtk_window_set_title(window_, "Edit photo");
  gtk_window_set_modal(window_, TRUE);
  gtk_window_set_default_size(window_, 480, 640);
  g_signal_connect_swapped(window_, "close-request",
                           G_CALLBACK(+[](ImageEditorViewController* self) -> gboolean {
                             self->cancelEdit();
                             // TRUE stops GTK's own close. cancelEdit only hides the window, which
                             // this object keeps until it goes.
                             return TRUE;
                           }),
                           this);

  area_ = gtk_drawing_area_new();
  gtk_widget_set_hexpand(area_, TRUE);
  gtk_widget_set_vexpand(area_, TRUE);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area_), &ImageEditorViewController::draw, this, nullptr);
  g_signal_connect_swapped(area_, "resize",
                           G_CALLBACK(+[](ImageEditorViewController* self) { self->layOutPhoto(); }), this);

  // The origin is the photo frame's, so drag locations reach the crop view in the same coordinates
  // as its bounds.
  rectPanGesture_ = std::make_unique<GtkDragGesture>(area_, [this] { return photoFrame().origin(); });
  cropView_ = std::make_unique<CropView>(*rectPanGesture_);
  // Any redraw the crop view asks for becomes a redraw of the whole area.
  cropView_->setNeedsDisplayHandler([this] { gtk_widget_queue_draw(area_); });

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 50);
  gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(buttons, 8);
  gtk_widget_set_margin_bottom(buttons, 16);
  gtk_box_append(
      GTK_BOX(buttons),
      actionButton("object-flip-horizontal-symbolic", "Mirror",
                   G_CALLBACK(+[](ImageEditorViewController* self) { self->flipHorizontaly(); }), this));
  gtk_box_append(
      GTK_BOX(buttons),
      actionButton("object-rotate-left-symbolic", "Turn left",
                   G_CALLBACK(+[](ImageEditorViewController* self) { self->rotateLeft(); }), this));

  buttons_ = buttons;

  // Cancel and done live in the tool bar at the bottom in portrait and in the top bar in
  // landscape; both pairs exist, each arrangement shows one.
  const auto item = [this](const char* label, void (*action)(ImageEditorViewController*)) {
    GtkWidget* button = gtk_button_new_with_label(label);
    g_signal_connect_swapped(button, "clicked", G_CALLBACK(action), this);
    return button;
  };
  const auto cancel = +[](ImageEditorViewController* self) { self->cancelEdit(); };
  const auto done = +[](ImageEditorViewController* self) { self->saveImage(); };
  toolBar_ = gtk_action_bar_new();
  gtk_action_bar_pack_start(GTK_ACTION_BAR(toolBar_), item("Cancel", cancel));
  gtk_action_bar_pack_end(GTK_ACTION_BAR(toolBar_), item("Done", done));
  topBar_ = gtk_header_bar_new();
  topCancel_ = item("Cancel", cancel);
  topDone_ = item("Done", done);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(topBar_), topCancel_);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(topBar_), topDone_);
  gtk_window_set_titlebar(window_, topBar_);

  body_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(body_), area_);
  gtk_box_append(GTK_BOX(body_), buttons_);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(column), body_);
  gtk_box_append(GTK_BOX(column), toolBar_);
  gtk_window_set_child(window_, column);

  // The screen opens in portrait whatever the window's shape, and changes only when the window's
  // shape changes from taller to wider or back.
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(window_, &width, &height);
  // With the default 480 x 640 size this records portrait.
  traits_ = orientationForSize(width, height);
  applyArrangement(Orientation::portrait);
  const auto sizeChanged = +[](ImageEditorViewController* self) { self->windowSizeChanged(); };
  g_signal_connect_swapped(window_, "notify::default-width", G_CALLBACK(sizeChanged), this);
  g_signal_connect_swapped(window_, "notify::default-height", G_CALLBACK(sizeChanged), this);
}

ImageEditorViewController::Orientation ImageEditorViewController::orientationForSize(int width, int height) {
  // A square window counts as portrait.
  return width > height ? Orientation::landscape : Orientation::portrait;
}

void ImageEditorViewController::windowSizeChanged() {
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(window_, &width, &height);
  const Orientation traits = orientationForSize(width, height);
  // Only a change of shape re-arranges. 480 x 640 growing to 700 x 640 turns to landscape, while
  // 700 x 640 growing to 800 x 640 changes nothing.
  if (traits != traits_) {
    traits_ = traits;
    applyArrangement(traits);
  }
}

void ImageEditorViewController::applyArrangement(Orientation orientation) {
  arrangement_ = orientation;
  const bool portrait = orientation == Orientation::portrait;
  // Portrait shows the bottom bar's Cancel and Done, and landscape shows the header's pair; the
  // header bar itself stays either way.
  gtk_widget_set_visible(toolBar_, portrait);
  gtk_widget_set_visible(topCancel_, !portrait);
  gtk_widget_set_visible(topDone_, !portrait);
  gtk_orientable_set_orientation(GTK_ORIENTABLE(body_),
                                 portrait ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL);
  gtk_orientable_set_orientation(GTK_ORIENTABLE(buttons_),
                                 portrait ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL);
  gtk_widget_set_halign(buttons_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(buttons_, portrait ? GTK_ALIGN_END : GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(buttons_, portrait ? 8 : 0);
  gtk_widget_set_margin_bottom(buttons_, portrait ? 16 : 0);
  gtk_widget_set_margin_end(buttons_, portrait ? 0 : 16);
  gtk_widget_set_margin_start(buttons_, portrait ? 0 : 8);
  // In landscape the photo keeps 40 free at the bottom.
  gtk_widget_set_margin_bottom(area_, portrait ? 0 : 40);
}

ImageEditorViewController::~ImageEditorViewController() {
  // Weak pointers die first, so a close still posted from a save finds nothing. The crop view goes
  // before the gesture it was built with.
  weakFactory_.invalidateWeakPtrs();
  cropView_.reset();
  rectPanGesture_.reset();
  // Handlers are removed before the window is destroyed, so its signals no longer reach this
  // object.
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_window_destroy(window_);
  g_object_unref(window_);
  if (surface_) {
    cairo_surface_destroy(surface_);
  }
}

void ImageEditorViewController::present(ViewController* /*presenter*/) {
  // The container's own window is the application's active one; the editor stays above it.
  if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app)) {
    if (GtkWindow* parent = gtk_application_get_active_window(GTK_APPLICATION(app))) {
      gtk_window_set_transient_for(window_, parent);
    }
  }
  gtk_window_present(window_);
}

void ImageEditorViewController::dismiss() { close(); }

// Only hides: the window and its widgets live until the destructor.
void ImageEditorViewController::close() { gtk_widget_set_visible(GTK_WIDGET(window_), FALSE); }

Rect ImageEditorViewController::photoFrame() const {
  if (!image_ || !area_) {
    return {};
  }
  const double areaWidth = gtk_widget_get_width(area_);
  const double areaHeight = gtk_widget_get_height(area_);
  const double w = image_->displayedWidth();
  const double h = image_->displayedHeight();
  const double roomWidth = std::max(0.0, areaWidth - 2 * kSideInset);
  const double roomHeight = std::max(0.0, areaHeight - 2 * kTopBottomInset);
  // Full width when the photo's height fits, else full height: the photo keeps its aspect.
  double width = roomWidth;
  // Width fills the room first. With room 380 x 500, a 1000 x 500 photo gets 380 x 190. A 500 x
  // 1000 photo would be 380 x 760, so it is cut back to 250 x 500.
  double height = w > 0 ? width * h / w : 0;
  if (height > roomHeight) {
    height = roomHeight;
    width = h > 0 ? height * w / h : 0;
  }
  // The frame is centred in the whole area; the insets only limit its size.
  return {(areaWidth - width) / 2, (areaHeight - height) / 2, width, height};
}

void ImageEditorViewController::layOutPhoto() { cropView_->setBounds(photoFrame().size()); }

void ImageEditorViewController::draw(GtkDrawingArea* /*area*/, cairo_t* cr, int width, int height,
                                     gpointer data) {
  auto* self = static_cast<ImageEditorViewController*>(data);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
  if (!self->image_) {
    return;
  }
  const Rect frame = self->photoFrame();
  // Bounds are refreshed at each draw as well as on resize.
  self->cropView_->setBounds(frame.size());
  self->drawPhoto(cr, frame);
  cairo_save(cr);
  cairo_translate(cr, frame.x, frame.y);
  CairoCanvas canvas(cr);
  self->cropView_->draw(canvas);
  cairo_restore(cr);
}

void ImageEditorViewController::drawPhoto(cairo_t* cr, Rect frame) {
  const Bitmap& bitmap = image_->bitmap();
  // The cached surface is keyed by the bitmap's address and rebuilt when image_ holds a different
  // bitmap.
  if (!surface_ || surfaceBitmap_ != &bitmap) {
    if (surface_) {
      cairo_surface_destroy(surface_);
    }
    surface_ = surfaceOf(bitmap);
    surfaceBitmap_ = &bitmap;
  }
  const double W = image_->displayedWidth();
  const double H = image_->displayedHeight();
  if (W <= 0 || H <= 0 || frame.width <= 0) {
    return;
  }
  cairo_save(cr);
  cairo_translate(cr, frame.x, frame.y);
  // Scaling maps displayed-image units onto the frame, and applyOrientation then maps bitmap units
  // onto displayed ones, so the fill below is given in bitmap pixels.
  cairo_scale(cr, frame.width / W, frame.height / H);
  applyOrientation(cr, image_->orientation(), W, H);
  cairo_set_source_surface(cr, surface_, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_rectangle(cr, 0, 0, bitmap.width, bitmap.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

void ImageEditorViewController::showImage(std::optional<Image> image) {
  image_ = std::move(image);
  layOutPhoto();
  gtk_widget_queue_draw(area_);
}

void ImageEditorViewController::flipHorizontaly() {
  if (image_) {
    // An empty result clears the photo, and the area then shows only black.
    showImage(controller_->flipHorizontally(*image_));
  }
}

void ImageEditorViewController::rotateLeft() {
  if (image_) {
    showImage(controller_->rotateLeft(*image_));
  }
}

void ImageEditorViewController::saveImage() {
  if (!image_) {
    return;
  }
  const Rect frame = photoFrame();
  if (frame.width <= 0 || frame.height <= 0) {
    return;  // not laid out yet: there is no crop rectangle to read
  }
  const Rect crop = cropView_->cropRect();
  const double sx = image_->displayedWidth() / frame.width;
  // The crop is in frame units: with a displayed width of 2000 and a frame 400 wide, sx is 5 and a
  // crop x of 20 becomes 100.
  const double sy = image_->displayedHeight() / frame.height;
  const std::optional<Image> cut =
      controller_->crop(*image_, {crop.x * sx, crop.y * sy, crop.width * sx, crop.height * sy});
  // The outcome is ignored. Any outcome closes the window, on the main loop, and only while this
  // screen still exists.
  const auto closeLater = [weakThis = weakFactory_.weakPtr()](const ImageSaveOutcome&) {
    RunLoop::main().post([weakThis] {
      if (ImageEditorViewController* screen = weakThis.get()) {
        screen->close();
      }
    });
  };
  if (!cut) {
    // Nothing of the photo under the rectangle: the edit ends with an error rather than silently.
    if (ImageEditorDelegate* delegate = controller_->delegate()) {
      delegate->editingDidFinish(SomethingWentWrong());
    }
    // An empty outcome just reuses the same delayed close.
    closeLater(ImageSaveOutcome{});
    return;
  }
  controller_->save(*cut, closeLater);
}

void ImageEditorViewController::cancelEdit() {
  // Used by both Cancel buttons and the window's close request: the window is hidden first, then
  // the delegate is told.
  close();
  if (ImageEditorDelegate* delegate = controller_->delegate()) {
    delegate->editingDidCancel();
  }
}

}  // namespace tw
