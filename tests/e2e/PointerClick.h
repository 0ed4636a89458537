#pragma once

#include <gtk/gtk.h>

namespace tw::test {

// Clicks the first pointer button at (x, y) of widget, through the X server's test extension: the
// application gets the same events as from a person's mouse. Tests run side by side on one X
// server, each with its own window at the same place, so the widget's window is raised first and
// no other client is served until the click is sent: the click cannot land in another test's
// window. false when widget is not on an X11 window or the point is outside it.
bool clickAt(GtkWidget* widget, double x, double y);

}  // namespace tw::test
