#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tw::test {

// The desktop around the test's windows on the X server, where the test server has no window
// manager: the test moves and resizes windows as a person would through one, reads where they are,
// and hears what the app asks of a window manager (full screen, maximised).

// Moves and resizes widget's window; false when it is not on an X11 window.
bool moveResizeWindow(GtkWidget* widget, int x, int y, int width, int height);

// Where widget's window is on the screen.
std::optional<std::pair<int, int>> windowPosition(GtkWidget* widget);

// Hears the requests the app's window sends the window manager about its state (_NET_WM_STATE
// client messages to the root window), on a connection of its own.
class WindowManagerRequests {
 public:
  // Starts listening for requests about widget's window.
  explicit WindowManagerRequests(GtkWidget* widget);
  ~WindowManagerRequests();
  WindowManagerRequests(const WindowManagerRequests&) = delete;
  WindowManagerRequests& operator=(const WindowManagerRequests&) = delete;

  // The state the next request asks to add ("_NET_WM_STATE_FULLSCREEN"), remove (with a "-" before
  // it) or toggle ("~"), among those received so far; absent when none came.
  std::optional<std::string> next();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace tw::test
