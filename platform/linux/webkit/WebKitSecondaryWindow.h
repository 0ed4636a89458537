#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/linux/webkit/WebKitView.h"

namespace tw {

// What every window of the app shares, as the container gives it. Main thread.
class WebKitWindowHost {
 public:
  virtual ~WebKitWindowHost() = default;

  // The app's GtkApplication, whose windows keep the process running; null in tests.
  virtual GtkApplication* gtkApplication() const = 0;
  // The app's navigation decision for a page of one of its windows (new windows, other programs).
  virtual NavigationDecision decideNavigation(const NavigationRequest& request) = 0;
  // A window of the app is up: it gets the app's notifications, new windows and keyboard shortcuts
  // (the bridge comes with its view's page channel). close closes it (for Ctrl+W); empty for the
  // main window.
  virtual void attachWindow(WebKitView& view, GtkWindow* window, std::function<void()> close) = 0;
  // The window of view is going; nothing of the app's may reach it any more.
  virtual void detachWindow(WebKitView& view) = 0;
};

// A window the app's page opened (window.open, a link with a target), for a page of the app or a
// sign-in popup: a web view related to its opener's (the same web process, session, storage,
// cookies and user content; window.opener and postMessage work between them), so the app's bridge,
// gesture reports and console relay reach its pages under the same origin rules as the main
// window's. It shows once its page is ready to be shown, at the size the page asked for or its
// opener's, and goes when the page closes itself (window.close()), the user closes it or its web
// process ends. Main thread.
class WebKitSecondaryWindow final : public WebKitViewObserver {
 public:
  // closed runs once the window has gone from the screen; the owner destroys the object later,
  // never from within it.
  WebKitSecondaryWindow(WebKitView& opener, GtkWindow* openerWindow, WebKitWindowHost& host,
                        std::function<void(WebKitSecondaryWindow*)> closed);
  ~WebKitSecondaryWindow() override;
  WebKitSecondaryWindow(const WebKitSecondaryWindow&) = delete;
  WebKitSecondaryWindow& operator=(const WebKitSecondaryWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitView& view() const { return *view_; }
  bool isClosed() const { return closed_ == nullptr; }

  // Takes the window from the screen and the app; the owner's closed handler runs.
  void close();

  // WebKitViewObserver: the window's page is not the app's main page, so plug-in hooks stay out of
  // it; its navigations follow the app's rules.
  void webViewDidStartLoad() override {}
  void webViewDidFinishLoad() override {}
  void webViewDidEndPageLoad(const PageLoadResult&) override {}
  void webViewWebProcessTerminated(const std::string& reason) override;
  NavigationDecision webViewShouldNavigate(const NavigationRequest& request) override;

 private:
  static void onReadyToShow(WebKitWebView* view, gpointer self);
  static void onPageClose(WebKitWebView* view, gpointer self);
  static void onTitle(GObject* view, GParamSpec*, gpointer self);
  static gboolean onCloseRequest(GtkWindow* window, gpointer self);

  WebKitWindowHost& host_;
  std::function<void(WebKitSecondaryWindow*)> closed_;
  GtkWindow* window_ = nullptr;  // a reference of our own, released at destruction
  std::unique_ptr<WebKitView> view_;
};

}  // namespace tw
