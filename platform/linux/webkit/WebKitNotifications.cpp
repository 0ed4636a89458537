/*
 * Shows the watched views' web notifications as GApplication desktop notifications, and answers
 * notification permission for the app's origin from NotificationPermission. Each watched view gets
 * a Watched record as its signal data, naming the owner, view, window and gestures. Permission
 * reaches WebKit in three ways: initial lists for each web process, answers to permission-state
 * queries, and permission requests, which are granted, denied or put to the user in one dialog at
 * a time. Shown notifications live in shown_ under WebKit's id, each holding a reference until it
 * is closed, replaced, evicted or this object goes. A click comes back through the app action
 * whose target is that id.
 */
#include "platform/linux/webkit/WebKitNotifications.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/DeviceLog.h"
#include "platform/linux/webkit/WebKitBridge.h"

namespace tw {

namespace {

constexpr const char* kLog = "WebKitNotifications";

}  // namespace

// Without an application there is no click action, and show only logs.
WebKitNotifications::WebKitNotifications(GApplication* application, std::string appOrigin,
                                         std::string appName, std::optional<std::filesystem::path> icon,
                                         NotificationPermission permission)
    : application_(application),
      appOrigin_(std::move(appOrigin)),
      appName_(std::move(appName)),
      permission_(std::move(permission)) {
  if (icon) {
    GFile* file = g_file_new_for_path(icon->c_str());
    icon_ = g_file_icon_new(file);
    g_object_unref(file);
  }
  if (application_) {
    clickAction_ = g_simple_action_new(kClickAction, G_VARIANT_TYPE_UINT64);
    g_signal_connect(clickAction_, "activate", G_CALLBACK(&WebKitNotifications::onClicked), this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(clickAction_));
  }
  // Pages ask Notification.permission before any request: each new web process learns the answer.
  initializeHandler_ =
      g_signal_connect(webkit_web_context_get_default(), "initialize-notification-permissions",
                       G_CALLBACK(&WebKitNotifications::onInitializePermissions), this);
  tellWebKitThePermission();
}

// The pending request is denied so WebKit is not left waiting on a dialog that is gone. Forgetting
// the shown notifications drops their references without withdrawing them from the desktop.
WebKitNotifications::~WebKitNotifications() {
  g_signal_handler_disconnect(webkit_web_context_get_default(), initializeHandler_);
  for (const auto& [view, watched] : watched_) {
    g_signal_handlers_disconnect_by_data(view->webKitWebView(), watched.get());
  }
  dialog_.reset();
  if (pendingRequest_) {
    webkit_permission_request_deny(pendingRequest_);
    g_object_unref(pendingRequest_);
  }
  while (!shown_.empty()) forget(shown_.begin()->first);
  if (clickAction_) {
    g_action_map_remove_action(G_ACTION_MAP(application_), kClickAction);
    g_signal_handlers_disconnect_by_data(clickAction_, this);
    g_object_unref(clickAction_);
  }
  if (icon_) g_object_unref(icon_);
}

// The first window watched becomes mainWindow_, the fallback for clicks. Watching a view again
// replaces its handlers and record; the record's address, stable inside its unique_ptr, is the
// signal data.
void WebKitNotifications::watch(WebKitView& view, GtkWindow* window, const WebKitUserGestures& gestures) {
  if (!mainWindow_) mainWindow_ = window;
  auto& slot = watched_[&view];
  if (slot) g_signal_handlers_disconnect_by_data(view.webKitWebView(), slot.get());
  slot = std::make_unique<Watched>(Watched{this, &view, window, &gestures});
  g_signal_connect(view.webKitWebView(), "permission-request",
                   G_CALLBACK(&WebKitNotifications::onPermissionRequest), slot.get());
  g_signal_connect(view.webKitWebView(), "show-notification",
                   G_CALLBACK(&WebKitNotifications::onShowNotification), slot.get());
  g_signal_connect(view.webKitWebView(), "query-permission-state",
                   G_CALLBACK(&WebKitNotifications::onQueryPermission), slot.get());
}

// Notifications shown from this view's window, unless it is the main window, lose that window, so
// a later click presents mainWindow_ rather than a window that may be gone.
void WebKitNotifications::unwatch(WebKitView& view) {
  auto it = watched_.find(&view);
  if (it == watched_.end()) return;
  g_signal_handlers_disconnect_by_data(view.webKitWebView(), it->second.get());
  for (auto& [id, shown] : shown_) {
    if (shown.window == it->second->window && shown.window != mainWindow_) shown.window = nullptr;
  }
  watched_.erase(it);
}

// The one-origin list goes as the allowed list, the denied list or neither: while undecided, both
// lists are empty and the page is left to ask. The list only borrows the origin, which is released
// after the call.
void WebKitNotifications::tellWebKitThePermission() {
  const std::optional<bool> decided = permission_.current();
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri((appOrigin_ + "/").c_str());
  GList* listed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(webkit_web_context_get_default(),
                                                         decided == true ? listed : nullptr,
                                                         decided == false ? listed : nullptr);
  g_list_free(listed);
  webkit_security_origin_unref(origin);
}

void WebKitNotifications::onInitializePermissions(WebKitWebContext*, gpointer self) {
  static_cast<WebKitNotifications*>(self)->tellWebKitThePermission();
}

gboolean WebKitNotifications::onPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                                  gpointer data) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;  // not ours: WebKit's default
  const auto* watched = static_cast<Watched*>(data);
  watched->owner->answer(request, *watched);
  return TRUE;
}

void WebKitNotifications::answer(WebKitPermissionRequest* request, const Watched& asker) {
  // The request names no frame: the page shown is the asker, and the user's gesture must have been
  // in its top frame.
  const bool fromApp = WebKitBridge::originOf(asker.view->currentURL()) == appOrigin_;
  const bool afterGesture = asker.gestures->recentGestureInAppTopFrame(kGestureWindow);
  switch (permission_.decide(fromApp, afterGesture)) {
    case NotificationPermission::Answer::Grant:
      webkit_permission_request_allow(request);
      return;
    case NotificationPermission::Answer::Deny:
      webkit_permission_request_deny(request);
      return;
    case NotificationPermission::Answer::AskUser:
      break;
  }
  // pendingRequest_ keeps a reference until the dialog answers; a request that arrives meanwhile
  // is denied, not queued.
  if (pendingRequest_) {
    webkit_permission_request_deny(request);  // one question at a time
    return;
  }
  pendingRequest_ = WEBKIT_PERMISSION_REQUEST(g_object_ref(request));
  const std::string name = appName_.empty() ? std::string("This app") : appName_;
  dialog_ = std::make_unique<GtkPermissionDialog>(
      asker.window, name, name + " wants to show notifications on your desktop.",
      [this](std::optional<bool> allowed) {
        WebKitPermissionRequest* asked = std::exchange(pendingRequest_, nullptr);
        if (allowed) {
          permission_.remember(*allowed);
          tellWebKitThePermission();
        }
        if (allowed == true) {
          webkit_permission_request_allow(asked);
        } else {
          webkit_permission_request_deny(asked);
        }
        g_object_unref(asked);
      });
}

// Other permission names go to WebKit's default. Any origin other than the app's, compared as
// exact text, is always denied; the app's is granted, denied or prompt as the stored decision
// stands, and prompt while undecided.
gboolean WebKitNotifications::onQueryPermission(WebKitWebView*, WebKitPermissionStateQuery* query,
                                                gpointer data) {
  if (std::string_view(webkit_permission_state_query_get_name(query)) != "notifications") return FALSE;
  const auto* self = static_cast<Watched*>(data)->owner;
  char* origin = webkit_security_origin_to_string(webkit_permission_state_query_get_security_origin(query));
  const bool fromApp = origin && self->appOrigin_ == origin;
  g_free(origin);
  const std::optional<bool> decided = fromApp ? self->permission_.current() : std::optional<bool>(false);
  webkit_permission_state_query_finish(query, decided == true    ? WEBKIT_PERMISSION_STATE_GRANTED
                                              : decided == false ? WEBKIT_PERMISSION_STATE_DENIED
                                                                 : WEBKIT_PERMISSION_STATE_PROMPT);
  return TRUE;
}

gboolean WebKitNotifications::onShowNotification(WebKitWebView*, WebKitNotification* notification,
                                                 gpointer data) {
  const auto* watched = static_cast<Watched*>(data);
  watched->owner->show(notification, *watched);
  return TRUE;
}

// A notification with tag news gets desktop id tidewell-tag-news, so a second one with that tag
// replaces the first on the desktop and the first is forgotten here; an untagged one is keyed by
// its WebKit id. The iterator moves on before forget erases the entry it pointed at.
void WebKitNotifications::show(WebKitNotification* notification, const Watched& shower) {
  if (!application_) {
    deviceLog(kLog, "no desktop application to show a notification");
    return;
  }
  const uint64_t id = webkit_notification_get_id(notification);
  const char* tag = webkit_notification_get_tag(notification);
  // One desktop notification per tag: a newer one with the same tag takes the place of the older.
  const std::string desktopId =
      tag && *tag ? "tidewell-tag-" + std::string(tag) : "tidewell-notification-" + std::to_string(id);
  for (auto it = shown_.begin(); it != shown_.end();) {
    const uint64_t other = it->first;
    ++it;
    if (shown_.at(other).desktopId == desktopId && other != id) forget(other);
  }
  // At kMaxShown entries, the one with the lowest order, the earliest shown, is forgotten. It
  // stays on the desktop, but a click on it then presents mainWindow_ and reaches no page.
  while (shown_.size() >= kMaxShown) {
    auto oldest = std::min_element(shown_.begin(), shown_.end(), [](const auto& a, const auto& b) {
      return a.second.order < b.second.order;
    });
    forget(oldest->first);
  }

  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  GNotification* desktop = g_notification_new(title ? title : "");
  if (body && *body) g_notification_set_body(desktop, body);
  if (icon_) g_notification_set_icon(desktop, icon_);
  g_notification_set_default_action_and_target_value(desktop, (std::string("app.") + kClickAction).c_str(),
                                                     g_variant_new_uint64(id));
  g_application_send_notification(application_, desktopId.c_str(), desktop);
  g_object_unref(desktop);

  // The reference and the closed handler are taken once per id; showing the same id again only
  // refreshes its entry and makes it the newest.
  if (!shown_.contains(id)) {
    g_object_ref(notification);
    g_signal_connect(notification, "closed", G_CALLBACK(&WebKitNotifications::onClosed), this);
  }
  shown_[id] = Shown{notification, desktopId, shower.window, ++shownCount_};
}

void WebKitNotifications::onClosed(WebKitNotification* notification, gpointer data) {
  auto* self = static_cast<WebKitNotifications*>(data);
  const uint64_t id = webkit_notification_get_id(notification);
  // The page closed it: it leaves the desktop too.
  if (auto it = self->shown_.find(id); it != self->shown_.end()) {
    g_application_withdraw_notification(self->application_, it->second.desktopId.c_str());
  }
  self->forget(id);
}

// The entry is copied out before erasing, so the notification can still be disconnected and
// released.
void WebKitNotifications::forget(uint64_t id) {
  auto it = shown_.find(id);
  if (it == shown_.end()) return;
  Shown shown = it->second;
  shown_.erase(it);
  g_signal_handlers_disconnect_by_data(shown.notification, this);
  g_object_unref(shown.notification);
}

// The id comes from the action's target; an unknown id, or one without a window, presents
// mainWindow_, and an unknown id tells no page.
void WebKitNotifications::onClicked(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* self = static_cast<WebKitNotifications*>(data);
  const uint64_t id = g_variant_get_uint64(parameter);
  auto it = self->shown_.find(id);
  GtkWindow* window = it != self->shown_.end() && it->second.window ? it->second.window : self->mainWindow_;
  if (window) gtk_window_present(window);
  if (it != self->shown_.end()) webkit_notification_clicked(it->second.notification);
}

}  // namespace tw
