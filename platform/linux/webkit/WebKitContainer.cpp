/*
 * Runs an app in a GTK window around a WebKit view. The constructor keeps the configuration and
 * adds the built-in plug-in classes. finishLaunching builds the window, overlay and
 * view-controller lifecycle. loadView then creates, in order, the launch view, the engine and web
 * view, the bridge and the other WebKit helpers, and the plug-in host, and after that loads the
 * start page and replays any URLs that came in early. Work from other threads reaches the main run
 * loop through the weak self_, so it is dropped once self_ has expired. Navigation asks the host
 * first and then the window policy, and window visibility, minimising and closing drive pause,
 * resume and quit.
 */
#include "platform/linux/webkit/WebKitContainer.h"

#include <algorithm>

#include "platform/AtomicFile.h"
#include "platform/DeviceLog.h"
#include "platform/ExternalURLOpener.h"
#include "platform/FileLocations.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/container/DocumentCookies.h"
#include "platform/container/LaunchScreenPlugin.h"
#include "platform/container/NotificationPermission.h"
#include "platform/container/OpenURLPlugin.h"
#include "platform/container/UpdateStatusPlugin.h"
#include "platform/container/WindowStateStore.h"
#include "platform/linux/webkit/GtkWindowShortcuts.h"
#include "platform/net/NetworkSettings.h"

namespace tw {

namespace {

constexpr const char* kLog = "WebKitContainer";
constexpr const char* kOpenURLClass = "OpenURLPlugin";
constexpr const char* kLaunchScreenClass = "LaunchScreenPlugin";
constexpr const char* kUpdateStatusClass = "UpdateStatusPlugin";

// An app entry that already uses the service wins, even with another class. For example, an app
// listing the OpenURLPlugin service under its own class keeps that class.
void addBuiltIn(std::vector<PluginEntry>& entries, const char* service, const char* className, bool onload) {
  bool listed =
      std::any_of(entries.begin(), entries.end(), [&](const PluginEntry& e) { return e.service == service; });
  if (!listed) {
    entries.push_back(PluginEntry{service, className, onload});
  }
}

}  // namespace

WebKitContainer::WebKitContainer(AppConfiguration configuration, PluginRegistry registry,
                                 GtkApplication* application)
    : configuration_(std::move(configuration)),
      registry_(std::move(registry)),
      application_(application),
      appOrigin_(WebKitBridge::originOf(configuration_.startPage)),
      windowPolicy_(appOrigin_, configuration_.preferences) {
  // This works on the member copy, because the parameter has already been moved from.
  registerBuiltInPlugins(registry_);
}

WebKitContainer::~WebKitContainer() {
  // Background tasks finish first, so none is still running while the members below are reset.
  background_.waitUntilAllFinished();
  // The helpers go before bridge_, consoleRelay_ and webView_, and the view goes last, because the
  // bridge and console relay hold a reference to *webView_.
  windows_.reset();
  notifications_.reset();
  windowState_.reset();
  launchAutoHide_.reset();
  host_.reset();
  engine_.reset();
  mediaRelay_.reset();
  downloads_.reset();
  documentCookies_.reset();
  developmentTrust_.reset();
  gestures_.reset();
  consoleRelay_.reset();
  bridge_.reset();
  if (window_) {
    // Drops every handler connected with this as data (visibility, close-request) before
    // destroying the window, so its teardown signals do not reach a half-destroyed container.
    g_signal_handlers_disconnect_by_data(window_, this);
    // The state handler sits on the surface, not on the window, so it needs its own disconnect.
    if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_)); surface && surfaceHandler_) {
      g_signal_handler_disconnect(surface, surfaceHandler_);
    }
    gtk_window_destroy(window_);
    // Releases the reference taken in finishLaunching.
    g_object_unref(window_);
  }
  webView_.reset();
}

// Only names not yet registered are added, so a registry that supplies its own class under a
// built-in name keeps it.
void WebKitContainer::registerBuiltInPlugins(PluginRegistry& registry) {
  if (!registry.contains(kOpenURLClass)) {
    registry.add<OpenURLPlugin>(kOpenURLClass);
  }
  if (!registry.contains(kLaunchScreenClass)) {
    registry.add<LaunchScreenPlugin>(kLaunchScreenClass);
  }
  if (!registry.contains(kUpdateStatusClass)) {
    registry.add<UpdateStatusPlugin>(kUpdateStatusClass);
  }
  if (!registry.contains(ContainerWebViewEngine::kClassName)) {
    registry.add<ContainerWebViewEngine>(ContainerWebViewEngine::kClassName);
  }
}

// Works on a copy so the caller's registry stays unchanged. It throws AppConfigurationError,
// naming the configuration file, at the first problem it finds: engine class, then plug-in
// classes, then start page, then preferences.
void WebKitContainer::validate(const AppConfiguration& configuration, const PluginRegistry& registry) {
  PluginRegistry known = registry;
  registerBuiltInPlugins(known);
  auto file = configuration.folder / AppConfiguration::kFileName;
  std::string engine = configuration.preferences.getString(ContainerWebViewEngine::kEnginePreference,
                                                           ContainerWebViewEngine::kClassName);
  if (!known.contains(engine)) {
    throw AppConfigurationError(file, "the web view engine class \"" + engine + "\" (preference \"" +
                                          ContainerWebViewEngine::kEnginePreference + "\") is not known");
  }
  for (const auto& entry : configuration.plugins) {
    if (!known.contains(entry.className)) {
      throw AppConfigurationError(file, "the plug-in class \"" + entry.className + "\" of service \"" +
                                            entry.service + "\" is not known");
    }
  }
  if (WebKitBridge::originOf(configuration.startPage).empty()) {
    throw AppConfigurationError(file,
                                "the start page \"" + configuration.startPage + "\" is not an absolute URL");
  }
  // The first preference whose parse status is not OK stops validation with that message.
  for (const Status& preference : {NewWindowPolicy::parsePopupOrigins(configuration.preferences).status(),
                                   NotificationPermission::modeOf(configuration.preferences).status()}) {
    if (!preference.isOk()) throw AppConfigurationError(file, preference.message());
  }
}

void WebKitContainer::setViewController(std::unique_ptr<ViewController> viewController) {
  viewController_ = std::move(viewController);
}

bool WebKitContainer::finishLaunching() {
  // A second call returns at once, so the window is made only once.
  if (window_) {
    return true;
  }
  if (!viewController_) {
    viewController_ = std::make_unique<ViewController>();
  }
  GtkWidget* window = application_ ? gtk_application_window_new(application_) : gtk_window_new();
  // The container keeps its own reference, so window_ stays valid after GTK destroys the window;
  // the destructor releases it.
  window_ = GTK_WINDOW(g_object_ref(window));
  gtk_window_set_title(window_,
                       configuration_.name.empty() ? configuration_.id.c_str() : configuration_.name.c_str());
  gtk_window_set_default_size(window_, 1024, 768);
  // Saved size and position are restored before the window is presented.
  windowState_ = std::make_unique<GtkWindowStateKeeper>(
      window_, WindowStateStore(FileLocations::configDirectory() / WindowStateStore::kFileName));
  windowState_->restore();
  overlay_ = gtk_overlay_new();
  gtk_window_set_child(window_, overlay_);

  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, ".tidewell-launch-view { background-color: #ffffff; }", -1);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(window), GTK_STYLE_PROVIDER(css),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display keeps the provider once it has been added, so the local reference can go.
  g_object_unref(css);

  // The host is set before viewDidLoad, so the controller can reach the container from its
  // lifecycle calls.
  viewController_->setHost(this);
  viewController_->viewDidLoad();
  viewController_->viewWillAppear();

  g_signal_connect(window_, "notify::visible", G_CALLBACK(&WebKitContainer::onWindowVisibility), this);
  g_signal_connect(window_, "close-request", G_CALLBACK(&WebKitContainer::onCloseRequest), this);
  gtk_window_present(window_);
  // The surface exists once the window is presented; minimising shows only in the surface's state.
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window_))) {
    surfaceHandler_ =
        g_signal_connect(surface, "notify::state", G_CALLBACK(&WebKitContainer::onSurfaceState), this);
  }
  return true;
}

std::optional<std::filesystem::path> WebKitContainer::launchImage() const {
  // The launch image defaults to launch.png in the app folder.
  std::filesystem::path relative = configuration_.preferences.getString(kLaunchImagePreference, "launch.png");
  std::error_code error;
  auto folder = std::filesystem::weakly_canonical(configuration_.folder, error);
  auto image = std::filesystem::weakly_canonical(configuration_.folder / relative, error);
  // The image must lie inside the app folder.
  auto [folderEnd, imageAt] = std::mismatch(folder.begin(), folder.end(), image.begin(), image.end());
  if (error || folderEnd != folder.end() || !std::filesystem::is_regular_file(image)) {
    return std::nullopt;
  }
  return image;
}

void WebKitContainer::loadView() {
  // Runs only once, however often it is called.
  if (viewLoaded_) {
    return;
  }
  viewLoaded_ = true;
  // Checked while the view and the plug-ins start, done before the start page loads.
  if (std::optional<std::filesystem::path> caFile = NetworkSettings::extraCAFile()) {
    developmentTrust_ = std::make_unique<WebKitDevelopmentTrust>(
        *caFile,
        WebKitDevelopmentTrust::developmentHosts(configuration_.preferences.getString("DefaultHostname", "")),
        [this](const ContainerLogMessage& message) { log(message.level, message.module, message.text); });
  }

  // The launch view, transparent until the view controller says otherwise.
  launchView_ = std::make_unique<GtkLaunchView>(launchImage());
  launchView_->setHiddenHandler([this] {
    // Uncovered by the time-out, the page has not said it is ready: a version on trial must not
    // pass for healthy by it, nor an unattended run for ready.
    if (launchAutoHide_ && launchAutoHide_->hidingAtTimeOut()) {
      if (launchTimedOutHandler_) {
        launchTimedOutHandler_();
      }
      return;
    }
    // Otherwise the plug-ins learn of readiness first, then the embedder's handler.
    if (host_) {
      host_->onPageReady();
    }
    if (pageReadyHandler_) {
      pageReadyHandler_();
    }
  });
  launchAutoHide_ = std::make_unique<LaunchViewAutoHide>(
      configuration_.preferences, *launchView_,
      [this](const ContainerLogMessage& message) { log(message.level, message.module, message.text); });
  // A new start restarts the auto-hide timer.
  launchView_->setNewStartHandler([this] { launchAutoHide_->start(); });

  // The web view, through the configured engine.
  std::string engineClass = configuration_.preferences.getString(ContainerWebViewEngine::kEnginePreference,
                                                                 ContainerWebViewEngine::kClassName);
  std::unique_ptr<BridgePlugin> enginePlugin = registry_.create(engineClass);
  // An unknown class or one of another kind both leave a null cast, since dynamic_cast of a null
  // pointer is null; the container's own engine takes over in either case.
  if (!dynamic_cast<ContainerWebViewEngine*>(enginePlugin.get())) {
    deviceLog(kLog,
              "the engine class \"" + engineClass + "\" is no web view engine; using the container's own");
    engineClass = ContainerWebViewEngine::kClassName;
    enginePlugin = std::make_unique<ContainerWebViewEngine>();
  }
  // The static_cast holds because the dynamic_cast above succeeded or the pointer was replaced.
  engine_.reset(static_cast<ContainerWebViewEngine*>(enginePlugin.release()));
  engine_->attach(engine_.get(), viewController_.get(), this, engineClass);
  // The engine asks this container for its view through createWebView during pluginInitialize.
  engine_->setWebViewFactory(this);
  engine_->pluginInitialize();
  if (!webView_) {
    createWebView({});  // an engine that made no view still leaves the container one
  }

  GtkWidget* webWidget = webView_->widget();
  gtk_widget_set_hexpand(webWidget, TRUE);
  gtk_widget_set_vexpand(webWidget, TRUE);
  // The web view fills the overlay, and the launch view lies above it.
  gtk_overlay_set_child(GTK_OVERLAY(overlay_), webWidget);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), launchView_->widget());

  // Without a page channel there is no bridge, and the page can send no commands.
  if (webView_->pageChannel()) {
    bridge_ = std::make_unique<WebKitBridge>(
        *webView_,
        [this](const BridgeCommand& command) {
          // bridgeTraffic_ counts commands in and results out; activityCount reports it.
          ++bridgeTraffic_;
          if (host_) {
            host_->execute(command);
          }
        },
        [](const std::string& reason) { deviceLog(kLog, "refused " + reason); });
  }
  // gestures_ must exist before attachWindow, which hands it to the notifications, and before any
  // navigation decision reads it.
  gestures_ = std::make_unique<WebKitUserGestures>(*webView_, appOrigin_);
  consoleRelay_ = std::make_unique<WebKitConsoleRelay>(
      *webView_, appOrigin_,
      [this](const ContainerLogMessage& message) { log(message.level, message.module, message.text); });
  // appSchemeIsCustom_ was set in createWebView when a handler for the app's scheme was given.
  if (appSchemeIsCustom_) {
    documentCookies_ = std::make_unique<WebKitDocumentCookies>(*webView_, appOrigin_);
  }
  if (configuration_.preferences.getBool(kAutoUpdatePreference, false)) {
    addUpdaterScript();
  }
  downloads_ = std::make_unique<WebKitDownloads>(
      *webView_, appOrigin_,
      configuration_.preferences.getBool(WebKitDownloads::kAskWhereToSavePreference, false),
      [this](const ContainerLogMessage& message) { log(message.level, message.module, message.text); });
  if (mediaFileSource_) {
    mediaRelay_ = std::make_unique<WebKitMediaRelay>(mediaFileSource_, appOrigin_);
    mediaRelay_->attach(*webView_);
  }
  std::optional<std::filesystem::path> icon;
  if (!configuration_.icon.empty() &&
      std::filesystem::is_regular_file(configuration_.folder / configuration_.icon)) {
    // The icon is passed on only when the file exists, and as an absolute path.
    icon = std::filesystem::absolute(configuration_.folder / configuration_.icon);
  }
  notifications_ = std::make_unique<WebKitNotifications>(
      G_APPLICATION(application_), appOrigin_,
      configuration_.name.empty() ? configuration_.id : configuration_.name, icon,
      NotificationPermission(configuration_.preferences, UserDefaults::standard()));
  // windows_ and notifications_ must exist before attachWindow below, which watches the view with
  // both.
  windows_ = std::make_unique<WebKitWindowFactory>(*this);
  windows_->setWindowClosedHandler([this] { secondaryWindowClosed(); });
  windowState_->restoreZoom(webView_->webKitWebView());
  // The main window gets no close action.
  attachWindow(*webView_, window_, nullptr);

  // The app's plug-ins in configuration order, then the container's built-ins it does not list.
  std::vector<PluginEntry> entries = configuration_.plugins;
  // OpenURL loads at start-up (onload true); the other two do not.
  addBuiltIn(entries, OpenURLPlugin::kServiceName, kOpenURLClass, true);
  addBuiltIn(entries, LaunchScreenPlugin::kServiceName, kLaunchScreenClass, false);
  addBuiltIn(entries, UpdateStatusPlugin::kServiceName, kUpdateStatusClass, false);
  host_ = std::make_unique<PluginHost>(std::move(entries), registry_, *this, engine_.get(),
                                       viewController_.get());
  // The host starts once the view, the bridge and the window exist, and before the start page
  // loads.
  host_->start();

  if (developmentTrust_) {
    developmentTrust_->applyTo(*webView_);
  }
  launchAutoHide_->start();
  // The auto-hide timer starts before the load, so a page that never finishes still uncovers.
  engine_->loadURL(configuration_.startPage);

  // std::exchange empties the queue first, and openURL now finds host_, so no URL is queued again.
  for (const auto& url : std::exchange(pendingURLs_, {})) {
    openURL(url);
  }
}

void WebKitContainer::sendResult(const BridgeResult& result, const std::string& callbackId) {
  // bridge_->deliver is main-thread only, so the delivery goes through the main run loop; it is
  // dropped once self_ has expired or when there is no bridge.
  std::weak_ptr<WebKitContainer*> weak = self_;
  RunLoop::main().runOrPost([weak, result, callbackId] {
    if (auto self = weak.lock(); self && (*self)->bridge_) {
      WebKitContainer& container = **self;
      ++container.bridgeTraffic_;
      container.bridge_->deliver(result, callbackId);
    }
  });
}

void WebKitContainer::evaluateScript(const std::string& script) {
  std::weak_ptr<WebKitContainer*> weak = self_;
  RunLoop::main().runOrPost([weak, script] {
    if (auto self = weak.lock(); self && (*self)->webView_) {
      (*self)->webView_->evaluateJavaScript(script, nullptr);
    }
  });
}

// The destructor waits for these tasks.
void WebKitContainer::runInBackground(Task task) { background_.add(std::move(task)); }

BridgePlugin* WebKitContainer::getCommandInstance(const std::string& service) {
  // The engine answers for its own service ahead of the host's plug-ins.
  if (engine_ && service == engine_->serviceName()) {
    return engine_.get();
  }
  return host_ ? host_->getCommandInstance(service) : nullptr;
}

// The engine comes first, then each plug-in the host has created, in the host's order.
std::vector<BridgePlugin*> WebKitContainer::pluginInstances() {
  std::vector<BridgePlugin*> plugins;
  if (engine_) {
    plugins.push_back(engine_.get());
  }
  if (host_) {
    for (const auto& service : host_->createdServices()) {
      if (BridgePlugin* plugin = host_->getCommandInstance(service)) {
        plugins.push_back(plugin);
      }
    }
  }
  return plugins;
}

std::string WebKitContainer::defaultUserAgent() { return WebKitView::defaultUserAgent(); }

// Only the first call makes a view; later calls return it and ignore their configuration.
WebView& WebKitContainer::createWebView(const WebViewConfiguration& configuration) {
  if (!webView_) {
    // The windows the app's pages open get their views from this one (WebKitView's related-view
    // constructor): its scheme handlers as made here, its user content (the bridge, the cookie
    // scripts) and its network session (the development CA), so whatever this view is given here
    // and in loadView holds in every window of the app.
    // WebKit keeps no cookies for a custom scheme: the app's pages get theirs from the shared store.
    WebViewConfiguration withCookies = configuration;
    const std::string appScheme = appOrigin_.substr(0, appOrigin_.find(':'));
    if (auto handler = withCookies.urlSchemeHandlers.find(appScheme);
        handler != withCookies.urlSchemeHandlers.end()) {
      // The app scheme's handler is wrapped in DocumentCookies, which takes the scheme's own
      // handler and the app origin.
      handler->second = std::make_shared<DocumentCookies>(appOrigin_, handler->second);
      appSchemeIsCustom_ = true;
    }
    webView_ = std::make_unique<WebKitView>(withCookies, *this, appOrigin_);
    // The media file source is taken as given, for the media relay in loadView.
    mediaFileSource_ = configuration.mediaFileSource;
  }
  return *webView_;
}

// Each new load resets the plug-ins.
void WebKitContainer::webViewDidStartLoad() {
  if (host_) {
    host_->onReset();
  }
}

void WebKitContainer::webViewDidFinishLoad() {
  if (launchAutoHide_) {
    launchAutoHide_->startPageLoaded();
  }
  if (loadFinishedHandler_) {
    loadFinishedHandler_();
  }
}

void WebKitContainer::webViewDidEndPageLoad(const PageLoadResult& result) {
  if (host_) {
    host_->onPageLoadFinished(result);
  }
}

void WebKitContainer::webViewWebProcessTerminated(const std::string& reason) {
  deviceLog(kLog, reason);
  if (host_) {
    host_->onWebProcessTerminated(reason);
  }
}

NavigationDecision WebKitContainer::webViewShouldNavigate(const NavigationRequest& request) {
  return decideNavigation(request);
}

NavigationDecision WebKitContainer::decideNavigation(const NavigationRequest& webKitRequest) {
  // A copy, so that userInitiated can be narrowed without touching WebKit's request.
  NavigationRequest request = webKitRequest;
  // WebKit counts a gesture in any frame: only one in the top frame of the app's page counts here.
  // The gestures are reported from every window of the app (they share its user content); the
  // latest one is where the user is.
  request.userInitiated = webKitRequest.userInitiated && gestures_ && gestures_->lastGestureInAppTopFrame();
  // Any decision of the plug-ins other than Default is final.
  NavigationDecision decision = host_ ? host_->shouldOverrideLoad(request) : NavigationDecision::Default;
  if (decision != NavigationDecision::Default) {
    return decision;
  }
  if (!NewWindowPolicy::isShownInWebView(request.url)) {
    // mailto:, tel: and the like belong to the desktop; only a user's click may start another app.
    if (request.userInitiated) {
      ExternalURLOpener::current().open(request.url);
    }
    return NavigationDecision::Deny;
  }
  if (request.opensNewWindow) {
    // App windows and popups open only when there is a window factory. DesktopBrowser opens the
    // URL outside and denies it in the view.
    switch (windowPolicy_.decide(request.url, request.userInitiated)) {
      case NewWindowDisposition::AppWindow:
      case NewWindowDisposition::Popup:
        return windows_ ? NavigationDecision::Default : NavigationDecision::Deny;
      case NewWindowDisposition::DesktopBrowser:
        ExternalURLOpener::current().open(request.url);
        return NavigationDecision::Deny;
      case NewWindowDisposition::Refused:
        // The reason is added only when the user made no gesture.
        deviceLog(kLog, "no window opens for " + request.url +
                            (request.userInitiated ? "" : ": no gesture of the user's in the app's page"));
        return NavigationDecision::Deny;
    }
  }
  return NavigationDecision::Default;
}

void WebKitContainer::attachWindow(WebKitView& view, GtkWindow* window, std::function<void()> close) {
  windows_->watch(view, window);
  notifications_->watch(view, window, *gestures_);
  // A new window starts at the zoom of the app's main page.
  if (&view != webView_.get()) {
    webkit_web_view_set_zoom_level(view.webKitWebView(),
                                   webkit_web_view_get_zoom_level(webView_->webKitWebView()));
  }
  std::weak_ptr<WebKitContainer*> weak = self_;
  WindowShortcutActions actions;
  // Later: not from within the key press of a window that goes.
  actions.quit = [weak] {
    RunLoop::main().post([weak] {
      if (auto self = weak.lock()) (*self)->quit();
    });
  };
  actions.close = std::move(close);
  // The reload shortcut comes only in development mode.
  actions.reload = configuration_.preferences.getBool(kDevelopmentModePreference, false);
  installWindowShortcuts(window, view.webKitWebView(), std::move(actions));
}

void WebKitContainer::detachWindow(WebKitView& view) {
  // Each check allows a call when either helper is already gone.
  if (notifications_) notifications_->unwatch(view);
  if (windows_) windows_->unwatch(view);
}

// Window state is saved before anything closes: the other windows first, then the main one, then
// the application.
void WebKitContainer::quit() {
  if (windowState_) windowState_->save();
  if (windows_) windows_->closeAll();
  if (window_) gtk_window_destroy(window_);
  if (application_) g_application_quit(G_APPLICATION(application_));
}

gboolean WebKitContainer::onCloseRequest(GtkWindow* window, gpointer data) {
  auto* self = static_cast<WebKitContainer*>(data);
  if (self->windowState_) self->windowState_->save();
  // When other windows are open, the main window is hidden rather than closed, and TRUE stops GTK
  // from destroying it.
  if (self->windows_ && !self->windows_->windows().empty()) {
    // Closing one window leaves the others: the app's page goes on out of sight, and comes back with
    // the next start of the app or a click on one of its notifications.
    gtk_widget_set_visible(GTK_WIDGET(window), FALSE);
    return TRUE;
  }
  return FALSE;  // GTK destroys the window; the app ends with its last one
}

void WebKitContainer::secondaryWindowClosed() {
  // The main window was closed before: with the last of the others the app ends.
  if (window_ && !gtk_widget_get_visible(GTK_WIDGET(window_)) && windows_->windows().empty()) {
    gtk_window_destroy(window_);
  }
}

void WebKitContainer::openURL(const std::string& url) {
  // URLs that come before the host exists wait for the end of loadView.
  if (!host_) {
    pendingURLs_.push_back(url);
    return;
  }
  // Observers get the URL first, then the plug-ins, and presenting the window brings back a hidden
  // main window.
  NotificationCenter::defaultCenter().post(Notification{OpenURLPlugin::kOpenURLNotification, this, url});
  host_->handleOpenURL(url);
  if (window_) {
    gtk_window_present(window_);
  }
}

uint64_t WebKitContainer::activityCount() const {
  // Adds commands and results to the scheme tasks the view has started, so the count only grows
  // while the app does something.
  return bridgeTraffic_ + (webView_ ? webView_->startedSchemeTaskCount() : 0);
}

bool WebKitContainer::hasRequestsInFlight() const { return webView_ && webView_->liveSchemeTaskCount() > 0; }

void WebKitContainer::log(ContainerLogMessage::Level level, const std::string& module,
                          const std::string& text) {
  // Without a log handler, messages go to the device log.
  if (logHandler_) {
    logHandler_({level, module, text});
  } else {
    deviceLog(module, text);
  }
}

void WebKitContainer::addUpdaterScript() {
  const std::filesystem::path file = FileLocations::shellWebDirectory() / kUpdaterScriptName;
  std::optional<std::string> script = readWholeFile(file);
  // A missing or unreadable script is logged as an error and the app runs without updates.
  if (!script) {
    log(ContainerLogMessage::Level::Error, "Updater",
        "\"" + std::string(kAutoUpdatePreference) + "\" is set, but the updater script " + file.string() +
            " cannot be read: the app will not be updated");
    return;
  }
  // Once the document is parsed, when a published start page has said which version it is.
  webView_->addUserScriptForOrigin(*script, appOrigin_, nullptr, true);
}

void WebKitContainer::onWindowVisibility(GObject* window, GParamSpec*, gpointer self) {
  // A hidden window counts as paused.
  static_cast<WebKitContainer*>(self)->setPaused(!gtk_widget_get_visible(GTK_WIDGET(window)));
}

void WebKitContainer::onSurfaceState(GObject* surface, GParamSpec*, gpointer self) {
  GdkToplevelState state = gdk_toplevel_get_state(GDK_TOPLEVEL(surface));
  // Minimised counts as paused; setPaused ignores a state that does not change.
  static_cast<WebKitContainer*>(self)->setPaused((state & GDK_TOPLEVEL_STATE_MINIMIZED) != 0);
}

void WebKitContainer::setPaused(bool paused) {
  // Without a host nothing happens and paused_ stays as it was, so the next state is compared
  // against the old value.
  if (paused == paused_ || !host_) {
    return;
  }
  paused_ = paused;
  if (paused) {
    host_->onPause();
  } else {
    host_->onResume();
  }
}

void WebKitContainer::saveScreenshot(const std::filesystem::path& file,
                                     std::function<void(std::optional<std::string> error)> completion) {
  if (!window_ || !webView_) {
    completion("no window");
    return;
  }
  // While the launch view shows, a GTK snapshot of the window is taken instead of the page.
  if (launchView_ && !launchView_->isHidden() && launchView_->alpha() > 0) {
    // The launch view covers the page: the window as GTK draws it.
    completion(saveWindowSnapshot(file));
    return;
  }
  // The page is drawn by WebKit itself, out of reach of GTK's own snapshot.
  struct Pending {
    std::filesystem::path file;
    std::function<void(std::optional<std::string>)> completion;
  };
  // Pending moves to the heap, its ownership passes through the callback data, and the callback
  // takes it back in a unique_ptr, so it is freed after completion runs.
  auto pending = std::make_unique<Pending>(Pending{file, std::move(completion)});
  webkit_web_view_get_snapshot(
      webView_->webKitWebView(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> done(static_cast<Pending*>(data));
        GError* error = nullptr;
        GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::optional<std::string> failure;
        if (!texture) {
          failure = std::string("no snapshot: ") + (error ? error->message : "unknown");
        } else if (!gdk_texture_save_to_png(texture, done->file.c_str())) {
          failure = "cannot write " + done->file.string();
        }
        if (texture) {
          g_object_unref(texture);
        }
        if (error) {
          g_error_free(error);
        }
        // completion gets nullopt on success, else the first failure.
        done->completion(failure);
      },
      pending.release());
}

std::optional<std::string> WebKitContainer::saveWindowSnapshot(const std::filesystem::path& file) {
  GtkWidget* widget = GTK_WIDGET(window_);
  int width = gtk_widget_get_width(widget);
  int height = gtk_widget_get_height(widget);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window_));
  // No renderer or no size means the window is not realized or not shown.
  if (width <= 0 || height <= 0 || !renderer) {
    return "the window is not shown";
  }
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  // The window's paintable is snapshotted at its current size into a render node.
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) {
    return "nothing drawn yet";
  }
  graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  // The node is rendered into a texture covering the whole window.
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
  gsk_render_node_unref(node);
  bool saved = texture && gdk_texture_save_to_png(texture, file.c_str());
  if (texture) {
    g_object_unref(texture);
  }
  // A missing texture and a failed write give the same message.
  return saved ? std::nullopt : std::optional<std::string>("cannot write " + file.string());
}

}  // namespace tw
