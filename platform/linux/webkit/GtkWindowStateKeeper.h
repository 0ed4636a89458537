#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>

#include "platform/container/WindowStateStore.h"

namespace tw {

// Keeps the app's main window as the user left it, from one run to the next: its size (the size it
// has when not maximised), its place on the screen (X11 only: Wayland lets no program know or
// choose it; a place on no monitor any more is forgotten), whether it was maximised, and the zoom
// of its page. Saved whenever the window closes or the keeper goes. Main thread.
class GtkWindowStateKeeper {
 public:
  // window must outlive the keeper.
  GtkWindowStateKeeper(GtkWindow* window, WindowStateStore store);
  ~GtkWindowStateKeeper();
  GtkWindowStateKeeper(const GtkWindowStateKeeper&) = delete;
  GtkWindowStateKeeper& operator=(const GtkWindowStateKeeper&) = delete;

  // Before the window is first shown: its saved size and maximised state; its place once it is
  // mapped.
  void restore();
  // The saved zoom to view's page; view's zoom is saved from then on. view must outlive the keeper.
  void restoreZoom(WebKitWebView* view);
  // Saves the window as it is now, if it has been shown and is not destroyed (a window never shown
  // has nothing to say; a destroyed one was saved as it closed).
  void save();

  // The zoom saved last (1 when none was).
  double savedZoom() const { return saved_ ? saved_->zoom : 1.0; }

 private:
  static void onMap(GtkWidget* window, gpointer self);
  void moveToSavedPlace();

  GtkWindow* window_;
  WindowStateStore store_;
  std::optional<WindowState> saved_;
  WebKitWebView* view_ = nullptr;
  bool shown_ = false;
  guint moveSource_ = 0;
};

}  // namespace tw
