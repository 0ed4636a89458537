#pragma once

// Only for the files that talk to the X server themselves: Xlib's macros (None, Status, Bool)
// clash with other headers.
#include <X11/Xlib.h>
#include <gdk/x11/gdkx.h>

namespace tw::test {

// The X11 window widget is on and its display; 0 when it is on none.
inline Window x11WindowOf(GtkWidget* widget, Display** display) {
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return 0;
  *display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  return gdk_x11_surface_get_xid(surface);
}

}  // namespace tw::test
