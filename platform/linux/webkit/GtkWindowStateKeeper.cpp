#include "platform/linux/webkit/GtkWindowStateKeeper.h"

#include <algorithm>

#include "platform/DeviceLog.h"
#include "platform/linux/webkit/X11WindowPosition.h"

namespace tw {

namespace {

constexpr const char* kLog = "GtkWindowStateKeeper";

// Whether a window of this size at (x, y) would show on some monitor of display.
bool onSomeMonitor(GdkDisplay* display, int x, int y, int width, int height) {
  GListModel* monitors = gdk_display_get_monitors(display);
  const GdkRectangle window = {x, y, std::max(width, 1), std::max(height, 1)};
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    g_object_unref(monitor);
    if (gdk_rectangle_intersect(&window, &area, nullptr)) return true;
  }
  return false;
}

}  // namespace

GtkWindowStateKeeper::GtkWindowStateKeeper(GtkWindow* window, WindowStateStore store)
    : window_(window), store_(std::move(store)), saved_(store_.load()) {
  g_signal_connect(window_, "map", G_CALLBACK(&GtkWindowStateKeeper::onMap), this);
}

GtkWindowStateKeeper::~GtkWindowStateKeeper() {
  save();
  if (moveSource_) g_source_remove(moveSource_);
  g_signal_handlers_disconnect_by_data(window_, this);
}

void GtkWindowStateKeeper::restore() {
  if (!saved_) return;
  if (saved_->width > 0 && saved_->height > 0) {
    gtk_window_set_default_size(window_, saved_->width, saved_->height);
  }
  if (saved_->maximized) gtk_window_maximize(window_);
}

void GtkWindowStateKeeper::restoreZoom(WebKitWebView* view) {
  view_ = view;
  if (saved_) webkit_web_view_set_zoom_level(view_, saved_->zoom);
}

void GtkWindowStateKeeper::onMap(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowStateKeeper*>(data);
  self->shown_ = true;
  if (!self->saved_ || !self->saved_->x || self->moveSource_) return;
  // Once GDK has put the window on the screen: a move before that is the window manager's to undo.
  self->moveSource_ = g_idle_add(
      +[](gpointer keeper) -> gboolean {
        auto* mapped = static_cast<GtkWindowStateKeeper*>(keeper);
        mapped->moveSource_ = 0;
        mapped->moveToSavedPlace();
        return G_SOURCE_REMOVE;
      },
      self);
}

void GtkWindowStateKeeper::moveToSavedPlace() {
  const int x = *saved_->x;
  const int y = *saved_->y;
  if (!onSomeMonitor(gtk_widget_get_display(GTK_WIDGET(window_)), x, y, saved_->width, saved_->height)) {
    deviceLog(kLog, "the window's saved place is on no monitor now: the desktop places it");
    return;
  }
  moveX11Window(window_, x, y);
}

void GtkWindowStateKeeper::save() {
  // A window gone from the screen for good was saved as it went; what GTK tells of it now is not
  // the user's.
  if (!shown_ || !gtk_widget_get_realized(GTK_WIDGET(window_))) return;
  WindowState state = saved_.value_or(WindowState{});
  // GTK keeps the size the window has when neither maximised nor full screen as its default size.
  gtk_window_get_default_size(window_, &state.width, &state.height);
  state.maximized = gtk_window_is_maximized(window_);
  if (gtk_widget_get_mapped(GTK_WIDGET(window_)) && !state.maximized && !gtk_window_is_fullscreen(window_)) {
    if (const auto place = x11WindowPosition(window_)) {
      state.x = place->first;
      state.y = place->second;
    }
  }
  if (view_) state.zoom = webkit_web_view_get_zoom_level(view_);
  if (const Status written = store_.save(state); !written.isOk()) {
    deviceLog(kLog, "the window's state was not saved: " + written.message());
    return;
  }
  saved_ = state;
}

}  // namespace tw
