/*
 * Finds a GTK window's X11 display and window id, and uses them to read or set the window's place.
 * x11WindowPosition translates the window's origin to root coordinates and subtracts the frame
 * extents, so it gives the frame's corner. moveX11Window passes such a position to XMoveWindow. A
 * surface that is not X11 gives nullopt or false.
 */
#include "platform/linux/webkit/X11WindowPosition.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

namespace tw {

namespace {

struct X11Window {
  Display* display = nullptr;
  Window window = 0;
};

std::optional<X11Window> x11WindowOf(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return std::nullopt;
  return X11Window{gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface)),
                   gdk_x11_surface_get_xid(surface)};
}

// The window manager's frame around the window: left and top extents (none without a manager).
std::pair<int, int> frameExtents(const X11Window& x11) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::pair<int, int> extents = {0, 0};
  // With only_if_exists set, the atom is 0 when nothing has created it, and then no extents are
  // read.
  const Atom property = XInternAtom(x11.display, "_NET_FRAME_EXTENTS", True);
  if (property != 0 &&
      XGetWindowProperty(x11.display, x11.window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 4) {
    const auto* values = reinterpret_cast<const long*>(data);
    // The property lists left, right, top, bottom; Xlib hands back 32-bit items as longs.
    extents = {static_cast<int>(values[0]), static_cast<int>(values[2])};
  }
  if (data) XFree(data);
  return extents;
}

}  // namespace

std::optional<std::pair<int, int>> x11WindowPosition(GtkWindow* window) {
  const auto x11 = x11WindowOf(window);
  if (!x11) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(x11->display, x11->window, DefaultRootWindow(x11->display), 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  const auto [left, top] = frameExtents(*x11);
  // Example: a window's origin at (110, 130) under a frame of left 10 and top 30 gives (100, 100).
  return std::pair{x - left, y - top};
}

bool moveX11Window(GtkWindow* window, int x, int y) {
  const auto x11 = x11WindowOf(window);
  if (!x11) return false;
  XMoveWindow(x11->display, x11->window, x, y);
  // XMoveWindow only queues the request; XFlush sends it now.
  XFlush(x11->display);
  return true;
}

}  // namespace tw
