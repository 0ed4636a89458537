#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/OperationQueue.h"
#include "platform/container/AppConfiguration.h"
#include "platform/container/Application.h"
#include "platform/container/BridgeCommandDelegate.h"
#include "platform/container/ContainerWebViewEngine.h"
#include "platform/container/LaunchViewAutoHide.h"
#include "platform/container/NewWindowPolicy.h"
#include "platform/container/PluginHost.h"
#include "platform/container/PluginRegistry.h"
#include "platform/linux/webkit/GtkLaunchView.h"
#include "platform/linux/webkit/GtkWindowStateKeeper.h"
#include "platform/linux/webkit/WebKitBridge.h"
#include "platform/linux/webkit/WebKitConsoleRelay.h"
#include "platform/linux/webkit/WebKitDevelopmentTrust.h"
#include "platform/linux/webkit/WebKitDocumentCookies.h"
#include "platform/linux/webkit/WebKitDownloads.h"
#include "platform/linux/webkit/WebKitMediaRelay.h"
#include "platform/linux/webkit/WebKitNotifications.h"
#include "platform/linux/webkit/WebKitSecondaryWindow.h"
#include "platform/linux/webkit/WebKitUserGestures.h"
#include "platform/linux/webkit/WebKitView.h"
#include "platform/linux/webkit/WebKitWindowFactory.h"

namespace tw {

// The web-view container on GTK 4 and WebKitGTK 6: a window whose overlay holds the web view and,
// above it, the launch view (taken away at the start page's load event or by the page, see
// LaunchViewAutoHide); the app's plug-ins on a PluginHost; the page's bridge and its console in
// the app's log; the shell's updater script in the app's pages when the app asks for it; the hooks
// (reset at each load start, navigation decisions, open-URL, pause/resume when the window is
// hidden or minimised and shown again), document.cookie for the app's pages under a custom scheme
// (DocumentCookies, WebKitDocumentCookies), the development CA for the page's own requests
// (WebKitDevelopmentTrust), the page's downloads (WebKitDownloads) and, when the engine gives a
// MediaFileSource, its media from the app's files (WebKitMediaRelay). Navigations to schemes a web
// view does not show (mailto:, tel:, ...) open outside the app; new windows the user opens go
// where NewWindowPolicy says: a window of the app (WebKitWindowFactory, whose views share the main
// one's set-up and page channel, so the bridge and the cookie notice reach their documents too) or
// the desktop's browser. Every window of the app gets the page's notifications
// (WebKitNotifications) and the shell's keyboard shortcuts (installWindowShortcuts); the main
// window keeps its size, place and zoom from one run to the next (GtkWindowStateKeeper). Main
// thread only.
class WebKitContainer final : public Application,
                              public ViewControllerHost,
                              public BridgeCommandDelegate,
                              public WebViewFactory,
                              public WebKitViewObserver,
                              public WebKitWindowHost {
 public:
  // The preference naming the launch image in the app folder (default "launch.png").
  static constexpr const char* kLaunchImagePreference = "LaunchImage";
  // "true" runs the shell's updater script (web/tidewell-updater.js) in the app's pages.
  static constexpr const char* kAutoUpdatePreference = "AutoUpdate";
  static constexpr const char* kUpdaterScriptName = "tidewell-updater.js";
  // "true": F5 and Ctrl+R reload the page.
  static constexpr const char* kDevelopmentModePreference = "DevelopmentMode";

  // application may be null (tests): the window is then a plain GtkWindow.
  WebKitContainer(AppConfiguration configuration, PluginRegistry registry,
                  GtkApplication* application = nullptr);
  ~WebKitContainer() override;
  WebKitContainer(const WebKitContainer&) = delete;
  WebKitContainer& operator=(const WebKitContainer&) = delete;

  // The registry with the container's built-in plug-ins, ready for the app's own.
  static void registerBuiltInPlugins(PluginRegistry& registry);

  // Throws AppConfigurationError naming the file and the first plug-in or engine class that
  // registry does not know, or the first preference of the container's own that is not usable.
  static void validate(const AppConfiguration& configuration, const PluginRegistry& registry);

  // Application
  void setViewController(std::unique_ptr<ViewController> viewController) override;
  ViewController* viewController() const override { return viewController_.get(); }
  bool finishLaunching() override;
  void setLogHandler(ContainerLogHandler handler) override { logHandler_ = std::move(handler); }

  // ViewControllerHost
  void loadView() override;
  LaunchView* launchView() override { return launchView_.get(); }

  // BridgeCommandDelegate
  void sendResult(const BridgeResult& result, const std::string& callbackId) override;
  void evaluateScript(const std::string& script) override;
  void runInBackground(Task task) override;
  const ShellPreferences& settings() const override { return configuration_.preferences; }
  BridgePlugin* getCommandInstance(const std::string& service) override;
  std::vector<BridgePlugin*> pluginInstances() override;
  std::string startPage() const override { return configuration_.startPage; }
  const AppConfiguration* appConfiguration() const override { return &configuration_; }
  void containerLog(const ContainerLogMessage& message) override {
    log(message.level, message.module, message.text);
  }

  // WebViewFactory
  std::string defaultUserAgent() override;
  WebView& createWebView(const WebViewConfiguration& configuration) override;

  // WebKitViewObserver
  void webViewDidStartLoad() override;
  void webViewDidFinishLoad() override;
  void webViewDidEndPageLoad(const PageLoadResult& result) override;
  void webViewWebProcessTerminated(const std::string& reason) override;
  NavigationDecision webViewShouldNavigate(const NavigationRequest& request) override;

  // WebKitWindowHost
  GtkApplication* gtkApplication() const override { return application_; }
  NavigationDecision decideNavigation(const NavigationRequest& request) override;
  void attachWindow(WebKitView& view, GtkWindow* window, std::function<void()> close) override;
  void detachWindow(WebKitView& view) override;

  // Ends the app: the main window's state is saved and every window closes (Ctrl+Q).
  void quit();

  // A URL handed to the app from outside: posted as the open-URL notification and raised as the
  // open-URL hook. Before the view has loaded it waits until the plug-ins exist.
  void openURL(const std::string& url);

  // Called when the page hides the launch view (or lets the container hide it at its load event):
  // the app says it is ready to be seen. Also after the time-out took the view away.
  void setPageReadyHandler(std::function<void()> handler) { pageReadyHandler_ = std::move(handler); }
  // Called when the launch view's own time-out ("LaunchScreenTimeout") took it away: the page has
  // not said it is ready.
  void setLaunchTimedOutHandler(std::function<void()> handler) {
    launchTimedOutHandler_ = std::move(handler);
  }
  // Called at every finished page load.
  void setLoadFinishedHandler(std::function<void()> handler) { loadFinishedHandler_ = std::move(handler); }

  // Grows with every request of the page, bridge command and answer: an unchanged count over a
  // while, with no request in flight, means nothing happened.
  uint64_t activityCount() const;
  bool hasRequestsInFlight() const;

  // Renders the window as it is shown into a PNG file; completion gets an error text or nothing.
  void saveScreenshot(const std::filesystem::path& file,
                      std::function<void(std::optional<std::string> error)> completion);

  GtkWindow* window() const { return window_; }
  WebKitView* webView() const { return webView_.get(); }
  ContainerWebViewEngine* engine() const { return engine_.get(); }
  PluginHost* host() const { return host_.get(); }
  const AppConfiguration& configuration() const { return configuration_; }
  // scheme://host[:port] of the start page: the only origin that may use the bridge.
  const std::string& appOrigin() const { return appOrigin_; }
  // The windows the app's pages opened; null before the view has loaded.
  WebKitWindowFactory* windows() const { return windows_.get(); }
  WebKitNotifications* notifications() const { return notifications_.get(); }

 private:
  static void onWindowVisibility(GObject* window, GParamSpec*, gpointer self);
  static void onSurfaceState(GObject* surface, GParamSpec*, gpointer self);
  static gboolean onCloseRequest(GtkWindow* window, gpointer self);
  void secondaryWindowClosed();
  void setPaused(bool paused);
  std::optional<std::string> saveWindowSnapshot(const std::filesystem::path& file);
  std::optional<std::filesystem::path> launchImage() const;
  void log(ContainerLogMessage::Level level, const std::string& module, const std::string& text);
  void addUpdaterScript();

  AppConfiguration configuration_;
  PluginRegistry registry_;
  GtkApplication* application_;
  std::string appOrigin_;

  GtkWindow* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  std::unique_ptr<ViewController> viewController_;
  std::unique_ptr<GtkLaunchView> launchView_;
  std::unique_ptr<LaunchViewAutoHide> launchAutoHide_;
  std::unique_ptr<WebKitView> webView_;
  std::unique_ptr<WebKitBridge> bridge_;
  std::unique_ptr<WebKitConsoleRelay> consoleRelay_;
  std::unique_ptr<WebKitUserGestures> gestures_;
  std::unique_ptr<WebKitDownloads> downloads_;
  std::shared_ptr<MediaFileSource> mediaFileSource_;
  std::unique_ptr<WebKitMediaRelay> mediaRelay_;
  // The app's origin is served by a custom scheme, whose pages get their document.cookie here.
  bool appSchemeIsCustom_ = false;
  std::unique_ptr<WebKitDocumentCookies> documentCookies_;
  // With a development CA file set: the page's own requests trust it too.
  std::unique_ptr<WebKitDevelopmentTrust> developmentTrust_;
  NewWindowPolicy windowPolicy_;
  std::unique_ptr<GtkWindowStateKeeper> windowState_;
  std::unique_ptr<WebKitNotifications> notifications_;
  std::unique_ptr<WebKitWindowFactory> windows_;
  std::unique_ptr<ContainerWebViewEngine> engine_;
  std::unique_ptr<PluginHost> host_;
  OperationQueue background_{"tidewell.container.background", 4};

  bool viewLoaded_ = false;
  bool paused_ = false;
  std::vector<std::string> pendingURLs_;
  gulong surfaceHandler_ = 0;
  std::function<void()> pageReadyHandler_;
  std::function<void()> launchTimedOutHandler_;
  std::function<void()> loadFinishedHandler_;
  ContainerLogHandler logHandler_;
  uint64_t bridgeTraffic_ = 0;
  // Guards deliveries posted from other threads against a container that is gone.
  std::shared_ptr<WebKitContainer*> self_ = std::make_shared<WebKitContainer*>(this);
};

}  // namespace tw
