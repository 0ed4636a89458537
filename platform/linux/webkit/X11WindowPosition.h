#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace tw {

// Where a window is on the screen, and moving it there again: only X11 lets a program know or
// choose; on Wayland the compositor places windows and both give nothing. Positions are of the
// window's frame (its decorations included) in root-window coordinates, as a window manager takes
// them for a window of north-west gravity. Kept apart: Xlib's macros clash with other headers.
// Main thread.

// The window's place; absent when it is not on an X11 screen.
std::optional<std::pair<int, int>> x11WindowPosition(GtkWindow* window);

// Moves the window there; false when it is not on an X11 screen.
bool moveX11Window(GtkWindow* window, int x, int y);

}  // namespace tw
