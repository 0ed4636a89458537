#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/container/NotificationPermission.h"
#include "platform/linux/webkit/GtkPermissionDialog.h"
#include "platform/linux/webkit/WebKitUserGestures.h"
#include "platform/linux/webkit/WebKitView.h"

namespace tw {

// The page's notifications on the desktop. Notification.requestPermission() is answered by
// NotificationPermission: granted, denied, or (under "ask", right after the user's gesture in the
// app's page) a GtkPermissionDialog whose answer is remembered; pages see the remembered answer
// as Notification.permission from their start. A shown notification goes to the desktop through
// GNotification (the app's id names its desktop entry, whose name and icon the desktop shows; the
// app's icon goes with it); a notification with the tag of an earlier one replaces it. Clicking it
// on the desktop comes back as the application's action "app.tidewell-notification", which raises
// the window that showed it and fires the page's click handler. Main thread.
class WebKitNotifications {
 public:
  static constexpr const char* kClickAction = "tidewell-notification";
  // The shell follows this many of the page's notifications; a click on an older one only raises the
  // app.
  static constexpr size_t kMaxShown = 64;
  // How long after the user's gesture a page's request counts as the user's.
  static constexpr std::chrono::seconds kGestureWindow{5};

  // application: where notifications go and their clicks come from; null shows none (tests of
  // other things, without an application). appOrigin: scheme://host[:port] of the start page.
  WebKitNotifications(GApplication* application, std::string appOrigin, std::string appName,
                      std::optional<std::filesystem::path> icon, NotificationPermission permission);
  ~WebKitNotifications();
  WebKitNotifications(const WebKitNotifications&) = delete;
  WebKitNotifications& operator=(const WebKitNotifications&) = delete;

  // Takes the notification requests of view's pages, shown in window; the three stay until
  // unwatch(view). The first window watched is the app's main window: a click on a notification
  // whose window has gone raises it.
  void watch(WebKitView& view, GtkWindow* window, const WebKitUserGestures& gestures);
  void unwatch(WebKitView& view);

  // The question up now, if any (tests answer it with a click).
  GtkPermissionDialog* openDialog() const { return pendingRequest_ ? dialog_.get() : nullptr; }

 private:
  struct Watched {
    WebKitNotifications* owner;
    WebKitView* view;
    GtkWindow* window;
    const WebKitUserGestures* gestures;
  };
  struct Shown {
    WebKitNotification* notification;  // a reference of our own
    std::string desktopId;
    GtkWindow* window;  // null once that window has gone
    uint64_t order;
  };

  static gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer watched);
  static gboolean onQueryPermission(WebKitWebView* view, WebKitPermissionStateQuery* query, gpointer watched);
  static gboolean onShowNotification(WebKitWebView* view, WebKitNotification* notification, gpointer watched);
  static void onClosed(WebKitNotification* notification, gpointer self);
  static void onInitializePermissions(WebKitWebContext* context, gpointer self);
  static void onClicked(GSimpleAction* action, GVariant* parameter, gpointer self);

  void answer(WebKitPermissionRequest* request, const Watched& asker);
  void show(WebKitNotification* notification, const Watched& shower);
  // Stops following the notification; it stays on the desktop.
  void forget(uint64_t id);
  void tellWebKitThePermission();

  GApplication* application_;
  std::string appOrigin_;
  std::string appName_;
  GIcon* icon_ = nullptr;
  NotificationPermission permission_;
  GSimpleAction* clickAction_ = nullptr;
  gulong initializeHandler_ = 0;
  std::map<WebKitView*, std::unique_ptr<Watched>> watched_;
  GtkWindow* mainWindow_ = nullptr;
  std::map<uint64_t, Shown> shown_;
  uint64_t shownCount_ = 0;
  // The latest question, kept (hidden once answered) until the next one or the end.
  std::unique_ptr<GtkPermissionDialog> dialog_;
  WebKitPermissionRequest* pendingRequest_ = nullptr;  // the dialog's, a reference of our own
};

}  // namespace tw
