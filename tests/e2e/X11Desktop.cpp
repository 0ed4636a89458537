/*
 * Gives the tests direct X11 access to the app's windows: moving and resizing a window, reading
 * where it sits on the root window, and watching the _NET_WM_STATE requests sent about it. Each
 * function finds a widget's X window and display through x11WindowOf, and gives false or nullopt
 * when there is none. WindowManagerRequests opens a second connection to the same display that
 * listens on the root window, and next() drains its queued events one matching request at a time.
 */
#include "tests/e2e/X11Desktop.h"

// Talks to the X server itself (Xlib kept to this file).
#include "tests/e2e/X11Window.h"

namespace tw::test {

bool moveResizeWindow(GtkWidget* widget, int x, int y, int width, int height) {
  Display* display = nullptr;
  const Window window = x11WindowOf(widget, &display);
  if (!window) return false;
  // XFlush sends the request at once, but the window manager may apply it later, so callers poll
  // for the result.
  XMoveResizeWindow(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XFlush(display);
  return true;
}

std::optional<std::pair<int, int>> windowPosition(GtkWidget* widget) {
  Display* display = nullptr;
  const Window window = x11WindowOf(widget, &display);
  if (!window) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  // Translates the window's origin (0, 0) into root coordinates; this fails when the two windows
  // are on different screens.
  if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  return std::pair{x, y};
}

struct WindowManagerRequests::Connection {
  Display* display = nullptr;
  Window window = 0;
};

// When the widget has no X window, display stays null and next() gives nothing.
WindowManagerRequests::WindowManagerRequests(GtkWidget* widget) : connection_(std::make_unique<Connection>()) {
  Display* appDisplay = nullptr;
  connection_->window = x11WindowOf(widget, &appDisplay);
  if (!connection_->window) return;
  // A connection of the test's own: the app's connection is GDK's to read.
  connection_->display = XOpenDisplay(DisplayString(appDisplay));
  if (connection_->display) {
    // _NET_WM_STATE requests are client messages sent to the root window, so substructure
    // notification on the root delivers them here; XSync makes the selection take effect before
    // any key is pressed.
    XSelectInput(connection_->display, DefaultRootWindow(connection_->display), SubstructureNotifyMask);
    XSync(connection_->display, False);
  }
}

WindowManagerRequests::~WindowManagerRequests() {
  if (connection_->display) XCloseDisplay(connection_->display);
}

std::optional<std::string> WindowManagerRequests::next() {
  Display* display = connection_->display;
  if (!display) return std::nullopt;
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ClientMessage || event.xclient.window != connection_->window ||
        event.xclient.message_type != state) {
      continue;
    }
    // data.l: the action (0 remove, 1 add, 2 toggle), then the state's atom.
    char* name = XGetAtomName(display, static_cast<Atom>(event.xclient.data.l[1]));
    // Prefixed "-" for remove and "~" for toggle, with nothing for add; an add of full screen
    // reads "_NET_WM_STATE_FULLSCREEN".
    std::string request = event.xclient.data.l[0] == 0 ? "-" : event.xclient.data.l[0] == 2 ? "~" : "";
    request += name ? name : "";
    if (name) XFree(name);
    return request;
  }
  return std::nullopt;
}

}  // namespace tw::test
