#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/webkit/WebKitSecondaryWindow.h"

namespace tw {

// The windows the app's pages open. It hears WebKit's "create" (window.open, a link with a target
// that passed the navigation decision) on every view of the app, asks the app's navigation decision
// again (window.open asks nothing before it), and opens a WebKitSecondaryWindow for what is let
// through; the host watches every window it opens the same way. Main thread.
class WebKitWindowFactory {
 public:
  // host must outlive the factory.
  explicit WebKitWindowFactory(WebKitWindowHost& host);
  ~WebKitWindowFactory();
  WebKitWindowFactory(const WebKitWindowFactory&) = delete;
  WebKitWindowFactory& operator=(const WebKitWindowFactory&) = delete;

  // Opens the windows view's pages ask for, beside window. Both must stay until unwatch(view) or the
  // factory's end.
  void watch(WebKitView& view, GtkWindow* window);
  void unwatch(WebKitView& view);

  // The windows open now, oldest first.
  std::vector<WebKitSecondaryWindow*> windows() const;

  // Closes every window.
  void closeAll();

  // Called once a window has gone from the screen.
  void setWindowClosedHandler(std::function<void()> handler) { closedHandler_ = std::move(handler); }

 private:
  struct Watched {
    WebKitWindowFactory* factory;
    WebKitView* view;
    GtkWindow* window;
  };
  static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer watched);
  GtkWidget* open(const Watched& opener, WebKitNavigationAction* action);
  void closed(WebKitSecondaryWindow* window);

  WebKitWindowHost& host_;
  std::map<WebKitView*, std::unique_ptr<Watched>> watched_;
  std::vector<std::unique_ptr<WebKitSecondaryWindow>> windows_;
  std::function<void()> closedHandler_;
  // Guards the deferred removal of a closed window against a factory that is gone.
  std::shared_ptr<WebKitWindowFactory*> self_ = std::make_shared<WebKitWindowFactory*>(this);
};

}  // namespace tw
