#include "tests/e2e/PointerClick.h"

// Kept apart: Xlib's macros (None, Status, Bool) clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

namespace tw::test {

bool clickAt(GtkWidget* widget, double x, double y) {
  GtkNative* native = gtk_widget_get_native(widget);
  GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
  graphene_point_t inWidget = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  graphene_point_t inNative;
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &inWidget, &inNative)) return false;
  double surfaceX = 0;
  double surfaceY = 0;
  gtk_native_get_surface_transform(native, &surfaceX, &surfaceY);
  Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
  const Window window = gdk_x11_surface_get_xid(surface);
  XGrabServer(display);
  // There is no window manager on the test server: the raise takes effect as asked.
  XRaiseWindow(display, window);
  Window child = 0;
  int screenX = 0;
  int screenY = 0;
  const bool onScreen =
      XTranslateCoordinates(display, window, DefaultRootWindow(display),
                            static_cast<int>(inNative.x + surfaceX), static_cast<int>(inNative.y + surfaceY),
                            &screenX, &screenY, &child) != 0;
  // child: the top-level window under the point, which must now be this one.
  Window topAtPoint = 0;
  if (onScreen) {
    int unusedX = 0;
    int unusedY = 0;
    XTranslateCoordinates(display, DefaultRootWindow(display), DefaultRootWindow(display), screenX, screenY,
                          &unusedX, &unusedY, &topAtPoint);
  }
  const bool ours = onScreen && topAtPoint == window;
  if (ours) {
    XTestFakeMotionEvent(display, -1, screenX, screenY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
  }
  XUngrabServer(display);
  XFlush(display);
  return ours;
}

}  // namespace tw::test
