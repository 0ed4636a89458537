/*
 * Wraps one GtkPicture that scales the launch image to fit inside its area. Alpha maps to the
 * widget's opacity and hiding maps to its visibility; hiding and a new start also call the
 * optional handlers.
 */
#include "platform/linux/webkit/GtkLaunchView.h"

namespace tw {

GtkLaunchView::GtkLaunchView(const std::optional<std::filesystem::path>& image) {
  // With no image, an empty picture shows only what the CSS class gives it.
  GtkWidget* picture = image ? gtk_picture_new_for_filename(image->c_str()) : gtk_picture_new();
  gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);
  gtk_widget_add_css_class(picture, "tidewell-launch-view");
  gtk_widget_set_hexpand(picture, TRUE);
  gtk_widget_set_vexpand(picture, TRUE);
  // The page below must not get clicks through an opaque launch view.
  gtk_widget_set_can_target(picture, TRUE);
  gtk_widget_set_opacity(picture, 0.0);
  // Sinks the floating reference, so the widget survives removal from its parent until the
  // destructor unrefs it.
  widget_ = GTK_WIDGET(g_object_ref_sink(picture));
}

GtkLaunchView::~GtkLaunchView() { g_object_unref(widget_); }

void GtkLaunchView::setAlpha(double alpha) { gtk_widget_set_opacity(widget_, alpha); }

double GtkLaunchView::alpha() const { return gtk_widget_get_opacity(widget_); }

void GtkLaunchView::setHidden(bool hidden) {
  gtk_widget_set_visible(widget_, !hidden);
  if (hidden && hiddenHandler_) {
    hiddenHandler_();
  }
}

bool GtkLaunchView::isHidden() const { return !gtk_widget_get_visible(widget_); }

void GtkLaunchView::coverForNewStart() {
  // The base class covers the page first; the handler runs after that.
  LaunchView::coverForNewStart();
  if (newStartHandler_) {
    newStartHandler_();
  }
}

}  // namespace tw
