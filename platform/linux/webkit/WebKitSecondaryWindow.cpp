/*
 * Opens a window for a page that the app's page opened. It is a GTK window holding a web view
 * related to the opener's, and its signals and the view's signals lead to this object. The window
 * is registered with the host and appears only on ready-to-show. Page close, the window's close
 * request and a web process end all lead to close(), which detaches from the host, hides the
 * window and runs the owner's handler once. Destruction disconnects every handler, destroys the
 * window and drops the view.
 */
#include "platform/linux/webkit/WebKitSecondaryWindow.h"

#include <utility>

#include "platform/DeviceLog.h"

namespace tw {

namespace {

constexpr const char* kLog = "WebKitSecondaryWindow";

}  // namespace

WebKitSecondaryWindow::WebKitSecondaryWindow(WebKitView& opener, GtkWindow* openerWindow, WebKitWindowHost& host,
                                             std::function<void(WebKitSecondaryWindow*)> closed)
    : host_(host), closed_(std::move(closed)) {
  GtkApplication* application = host_.gtkApplication();
  // Without an application, as in tests, this is a plain window. Either way an extra reference
  // keeps window_ valid until the destructor releases it.
  window_ = GTK_WINDOW(g_object_ref(application ? gtk_application_window_new(application) : gtk_window_new()));
  // The opener's size, unless the page asks for another when it is ready to be shown.
  if (openerWindow) {
    gtk_window_set_default_size(window_, gtk_widget_get_width(GTK_WIDGET(openerWindow)),
                                gtk_widget_get_height(GTK_WIDGET(openerWindow)));
    gtk_window_set_title(window_, gtk_window_get_title(openerWindow));
  }

  view_ = std::make_unique<WebKitView>(opener, *this);
  gtk_window_set_child(window_, view_->widget());

  WebKitWebView* webView = view_->webKitWebView();
  g_signal_connect(webView, "ready-to-show", G_CALLBACK(&WebKitSecondaryWindow::onReadyToShow), this);
  g_signal_connect(webView, "close", G_CALLBACK(&WebKitSecondaryWindow::onPageClose), this);
  g_signal_connect(webView, "notify::title", G_CALLBACK(&WebKitSecondaryWindow::onTitle), this);
  g_signal_connect(window_, "close-request", G_CALLBACK(&WebKitSecondaryWindow::onCloseRequest), this);
  host_.attachWindow(*view_, window_, [this] { close(); });
}

WebKitSecondaryWindow::~WebKitSecondaryWindow() {
  // close() has already detached a closed window, so only an open one is detached here.
  if (!isClosed()) host_.detachWindow(*view_);
  // Handlers are removed before the window is destroyed, so no signal raised by the teardown
  // reaches this half-destroyed object.
  g_signal_handlers_disconnect_by_data(view_->webKitWebView(), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_window_destroy(window_);
  g_object_unref(window_);
  view_.reset();
}

void WebKitSecondaryWindow::close() {
  if (isClosed()) return;
  host_.detachWindow(*view_);
  gtk_widget_set_visible(GTK_WIDGET(window_), FALSE);
  // closed_ is cleared before it runs, so isClosed() is already true inside the handler. A close()
  // made from there returns at once, and the handler runs at most once.
  std::exchange(closed_, nullptr)(this);
}

void WebKitSecondaryWindow::webViewWebProcessTerminated(const std::string& reason) {
  // The page is gone; an empty window is of no use to anyone.
  deviceLog(kLog, "a window of the app closes: " + reason);
  close();
}

NavigationDecision WebKitSecondaryWindow::webViewShouldNavigate(const NavigationRequest& request) {
  return host_.decideNavigation(request);
}

void WebKitSecondaryWindow::onReadyToShow(WebKitWebView* view, gpointer data) {
  auto* self = static_cast<WebKitSecondaryWindow*>(data);
  if (self->isClosed()) return;
  // The size window.open's features asked for, if any, is the page's.
  GdkRectangle geometry = {0, 0, 0, 0};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  // A page that asked for no size leaves 0 by 0 here, and the window keeps its opener's size.
  if (geometry.width > 0 && geometry.height > 0) {
    gtk_window_set_default_size(self->window_, geometry.width, geometry.height);
  }
  gtk_window_present(self->window_);
}

void WebKitSecondaryWindow::onPageClose(WebKitWebView*, gpointer self) {
  static_cast<WebKitSecondaryWindow*>(self)->close();
}

void WebKitSecondaryWindow::onTitle(GObject* view, GParamSpec*, gpointer self) {
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  // An empty or missing title keeps the one already shown, which at first is the opener's.
  if (title && *title) gtk_window_set_title(static_cast<WebKitSecondaryWindow*>(self)->window_, title);
}

gboolean WebKitSecondaryWindow::onCloseRequest(GtkWindow*, gpointer self) {
  static_cast<WebKitSecondaryWindow*>(self)->close();
  // TRUE stops GTK from destroying the window itself; close() only hides it.
  return TRUE;  // the owner destroys the window with this object
}

}  // namespace tw
