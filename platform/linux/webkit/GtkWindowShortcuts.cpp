/*
 * Adds one capture-phase shortcut controller to a window. Every shortcut shares a single Target
 * holding the window, its web view and the caller's actions. Each shortcut runs a plain function
 * on that Target. Ctrl+W and the reload keys are bound only when actions asks for them; zoom uses
 * PageZoom's steps.
 */
#include "platform/linux/webkit/GtkWindowShortcuts.h"

#include <memory>

#include "platform/container/PageZoom.h"

namespace tw {

namespace {

// Shared by all the window's shortcuts through a shared_ptr, so it lives as long as any of their
// actions.
struct Target {
  GtkWindow* window;
  WebKitWebView* view;
  WindowShortcutActions actions;
};

using Command = void (*)(Target& target);

// Gives each shortcut a heap Bound holding the shared Target and its command. The action's destroy
// notify deletes the Bound, which also drops that shortcut's share of the Target.
void add(GtkShortcutController* controller, const char* triggers, const std::shared_ptr<Target>& target,
         Command command) {
  struct Bound {
    std::shared_ptr<Target> target;
    Command command;
  };
  GtkShortcutAction* action = gtk_callback_action_new(
      +[](GtkWidget*, GVariant*, gpointer data) -> gboolean {
        auto* bound = static_cast<Bound*>(data);
        bound->command(*bound->target);
        // TRUE marks the key as handled, so the page never receives it.
        return TRUE;
      },
      new Bound{target, command}, +[](gpointer data) { delete static_cast<Bound*>(data); });
  gtk_shortcut_controller_add_shortcut(controller,
                                       gtk_shortcut_new(gtk_shortcut_trigger_parse_string(triggers), action));
}

}  // namespace

void installWindowShortcuts(GtkWindow* window, WebKitWebView* view, WindowShortcutActions actions) {
  GtkEventController* controller = gtk_shortcut_controller_new();
  // Before the page sees the keys.
  gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
  auto* shortcuts = GTK_SHORTCUT_CONTROLLER(controller);
  auto target = std::make_shared<Target>(Target{window, view, std::move(actions)});

  // Ctrl+Q is always bound; with an empty quit it does nothing but is still kept from the page.
  add(shortcuts, "<Control>q", target, [](Target& t) {
    if (t.actions.quit) t.actions.quit();
  });
  // Ctrl+W is bound only when close is set; otherwise it stays unbound and reaches the page.
  if (target->actions.close) {
    add(shortcuts, "<Control>w", target, [](Target& t) { t.actions.close(); });
  }
  // Triggers joined by | all fire the same shortcut, so the main keys and the keypad both zoom.
  add(shortcuts, "<Control>plus|<Control>equal|<Control>KP_Add", target, [](Target& t) {
    webkit_web_view_set_zoom_level(t.view, PageZoom::larger(webkit_web_view_get_zoom_level(t.view)));
  });
  add(shortcuts, "<Control>minus|<Control>KP_Subtract", target, [](Target& t) {
    webkit_web_view_set_zoom_level(t.view, PageZoom::smaller(webkit_web_view_get_zoom_level(t.view)));
  });
  // A zoom level of 1.0 is the page's own size.
  add(shortcuts, "<Control>0|<Control>KP_0", target, [](Target& t) { webkit_web_view_set_zoom_level(t.view, 1.0); });
  add(shortcuts, "F11", target, [](Target& t) {
    if (gtk_window_is_fullscreen(t.window)) {
      gtk_window_unfullscreen(t.window);
    } else {
      gtk_window_fullscreen(t.window);
    }
  });
  if (target->actions.reload) {
    add(shortcuts, "F5|<Control>r", target, [](Target& t) { webkit_web_view_reload(t.view); });
  }
  // From here the window owns the controller.
  gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

}  // namespace tw
