#pragma once

#include <gtk/gtk.h>

namespace tw::test {

// Clicks the first pointer button at (x, y) of widget, through the X server's test extension: the
// application gets the same events as from a person's mouse. false when widget is not on an X11
// window or the point is outside it.
bool clickAt(GtkWidget* widget, double x, double y);

}  // namespace tw::test
