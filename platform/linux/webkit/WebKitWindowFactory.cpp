/*
 * Turns WebKit's "create" signal on watched views into secondary windows that the factory owns.
 * watch connects onCreate with a heap Watched record as its user data, and onCreate hands that
 * record to open. open builds a NavigationRequest from the action, asks the host, and on approval
 * makes a WebKitSecondaryWindow from the opener's view and returns its widget to WebKit. Windows
 * are kept in opening order in windows_. A window's close callback reaches closed, which defers
 * its removal to the main run loop and calls the closed handler at once.
 */
#include "platform/linux/webkit/WebKitWindowFactory.h"

#include <algorithm>

#include "platform/DeviceLog.h"
#include "platform/RunLoop.h"

namespace tw {

namespace {

constexpr const char* kLog = "WebKitWindowFactory";

}  // namespace

WebKitWindowFactory::WebKitWindowFactory(WebKitWindowHost& host) : host_(host) {}

WebKitWindowFactory::~WebKitWindowFactory() {
  // Disconnect before clearing, so no "create" handler is left holding a freed Watched record.
  for (const auto& [view, watched] : watched_) {
    g_signal_handlers_disconnect_by_data(view->webKitWebView(), watched.get());
  }
  watched_.clear();
  // Newest first: a window may be the opener of a later one.
  while (!windows_.empty()) windows_.pop_back();
}

void WebKitWindowFactory::watch(WebKitView& view, GtkWindow* window) {
  auto& slot = watched_[&view];
  // Watching a view again replaces its record; the old handler goes first, so each view has one
  // "create" handler.
  if (slot) g_signal_handlers_disconnect_by_data(view.webKitWebView(), slot.get());
  slot = std::make_unique<Watched>(Watched{this, &view, window});
  // The map's unique_ptr keeps this address fixed for as long as the handler is connected.
  g_signal_connect(view.webKitWebView(), "create", G_CALLBACK(&WebKitWindowFactory::onCreate), slot.get());
}

void WebKitWindowFactory::unwatch(WebKitView& view) {
  if (auto it = watched_.find(&view); it != watched_.end()) {
    g_signal_handlers_disconnect_by_data(view.webKitWebView(), it->second.get());
    watched_.erase(it);
  }
}

std::vector<WebKitSecondaryWindow*> WebKitWindowFactory::windows() const {
  std::vector<WebKitSecondaryWindow*> open;
  for (const auto& window : windows_) {
    // A closed window stays in windows_ until the posted erase runs, so it is filtered out here.
    if (!window->isClosed()) open.push_back(window.get());
  }
  return open;
}

GtkWidget* WebKitWindowFactory::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const auto* watched = static_cast<Watched*>(data);
  return watched->factory->open(*watched, action);
}

GtkWidget* WebKitWindowFactory::open(const Watched& opener, WebKitNavigationAction* action) {
  NavigationRequest request;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  request.url = uri ? uri : "";
  request.opensNewWindow = true;
  request.userInitiated = webkit_navigation_action_is_user_gesture(action);
  if (host_.decideNavigation(request) == NavigationDecision::Deny) {
    return nullptr;  // the page's window.open answers null
  }
  deviceLog(kLog, "opening a window for " + (request.url.empty() ? std::string("a blank page") : request.url));
  auto window = std::make_unique<WebKitSecondaryWindow>(
      *opener.view, opener.window, host_, [this](WebKitSecondaryWindow* gone) { closed(gone); });
  GtkWidget* widget = window->view().widget();
  // The factory owns the window; WebKit gets only the widget pointer taken just before the move.
  windows_.push_back(std::move(window));
  return widget;
}

void WebKitWindowFactory::closed(WebKitSecondaryWindow* window) {
  // Later: the window may be closing from within one of its own signals.
  std::weak_ptr<WebKitWindowFactory*> weak = self_;
  RunLoop::main().post([weak, window] {
    if (auto self = weak.lock()) {
      std::erase_if((*self)->windows_, [window](const auto& owned) { return owned.get() == window; });
    }
  });
  // The handler runs before the posted erase, while the closed window is still in windows_.
  if (closedHandler_) closedHandler_();
}

void WebKitWindowFactory::closeAll() {
  // Loops over a copy, so erases posted by closed() cannot disturb the iteration.
  for (WebKitSecondaryWindow* window : windows()) window->close();
}

}  // namespace tw
