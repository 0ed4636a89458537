#pragma once

#include <gtk/gtk.h>

namespace tw::test {

// Clicks the first pointer button at (x, y) of widget, through the X server's test extension: the
// application gets the same events as from a person's mouse. Tests run side by side on one X
// server, each with its own window at the same place, so the widget's window is raised first and
// no other client is served until the click is sent: the click cannot land in another test's
// window. false when widget is not on an X11 window or the point is outside it.
bool clickAt(GtkWidget* widget, double x, double y);

// Presses and releases keys on widget's window through the X server's test extension, as a person
// at the keyboard: keys names them the way GTK's accelerators do ("<Control>q", "F11",
// "<Control>plus"); Shift is added where the key's symbol needs it. The window is raised and given
// the keyboard first, with no other client served meanwhile. false when widget is not on an X11
// window or a key has no key code.
bool pressKeys(GtkWidget* widget, const char* keys);

}  // namespace tw::test
