#include "tests/e2e/PointerClick.h"

// Talks to the X server itself (Xlib kept to this file).
#include "tests/e2e/X11Window.h"
// After Xlib.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

#include <vector>

namespace tw::test {

bool clickAt(GtkWidget* widget, double x, double y) {
  GtkNative* native = gtk_widget_get_native(widget);
  Display* display = nullptr;
  const Window window = x11WindowOf(widget, &display);
  if (!window) return false;
  graphene_point_t inWidget = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  graphene_point_t inNative;
  if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &inWidget, &inNative)) return false;
  double surfaceX = 0;
  double surfaceY = 0;
  gtk_native_get_surface_transform(native, &surfaceX, &surfaceY);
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

bool pressKeys(GtkWidget* widget, const char* keys) {
  guint keyval = 0;
  GdkModifierType modifiers = GdkModifierType(0);
  if (!gtk_accelerator_parse(keys, &keyval, &modifiers)) return false;
  Display* display = nullptr;
  const Window window = x11WindowOf(widget, &display);
  if (!window) return false;
  const KeyCode key = XKeysymToKeycode(display, keyval);
  if (key == 0) return false;
  std::vector<KeyCode> held;
  if (modifiers & GDK_CONTROL_MASK) held.push_back(XKeysymToKeycode(display, XK_Control_L));
  // A symbol on the key's shifted level only ("plus" on the "=" key) needs Shift, as a person's would.
  if ((modifiers & GDK_SHIFT_MASK) || XkbKeycodeToKeysym(display, key, 0, 0) != keyval) {
    held.push_back(XKeysymToKeycode(display, XK_Shift_L));
  }
  XGrabServer(display);
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
  for (KeyCode modifier : held) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
  XTestFakeKeyEvent(display, key, True, CurrentTime);
  XTestFakeKeyEvent(display, key, False, CurrentTime);
  for (auto modifier = held.rbegin(); modifier != held.rend(); ++modifier) {
    XTestFakeKeyEvent(display, *modifier, False, CurrentTime);
  }
  XUngrabServer(display);
  XFlush(display);
  return true;
}

}  // namespace tw::test
