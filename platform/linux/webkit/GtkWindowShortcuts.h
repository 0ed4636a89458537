#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>

namespace tw {

// What the shell's keyboard shortcuts do in one window of the app, beyond what the window and its
// page do by themselves (zoom, full screen).
struct WindowShortcutActions {
  std::function<void()> quit;   // Ctrl+Q
  std::function<void()> close;  // Ctrl+W; empty for the main window, which it leaves open
  bool reload = false;          // F5 and Ctrl+R reload the page (development mode only)
};

// The shell's keyboard shortcuts, on one window of the app. They are the window's: they come before
// the page, which cannot take them over.
//
//   Ctrl+Q               quit the app (every window)
//   Ctrl+W               close the window (not the main window)
//   Ctrl+plus, Ctrl+=    zoom in        Ctrl+minus   zoom out        Ctrl+0   the page's own size
//   F11                  full screen, and back
//   F5, Ctrl+R           reload the page, in development mode only
//
// Main thread; view must stay as long as window.
void installWindowShortcuts(GtkWindow* window, WebKitWebView* view, WindowShortcutActions actions);

}  // namespace tw
