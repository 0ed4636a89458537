#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/container/BridgeCommand.h"
#include "platform/container/BridgeCommandDelegate.h"
#include "platform/container/WebViewEngine.h"

namespace tw {

class ViewController;

// What a navigation asks before it happens.
struct NavigationRequest {
  std::string url;
  // It opens a new window (a link with a target, window.open) rather than replacing a page.
  bool opensNewWindow = false;
  // The user's gesture started it, in the top frame of the app's own page. A gesture in a frame,
  // or on a page of another origin, does not count: only such a navigation may start another
  // program.
  bool userInitiated = false;
};

enum class NavigationDecision { Default, Allow, Deny };

// How a page load of the main frame ended.
struct PageLoadResult {
  std::string url;
  // The HTTP status of the page's main resource; 0 when there is none (a failed load).
  int statusCode = 0;
  // Why the load failed; absent when the page loaded (whatever its status). A load stopped by a
  // newer one is neither: it is not reported.
  std::optional<std::string> error;
};

// The base of every plug-in. Created and owned by the container, on the main thread; every hook
// and action runs on the main thread. The engine, view controller and command delegate outlive
// the plug-in.
class BridgePlugin {
 public:
  virtual ~BridgePlugin() = default;

  // Called once, after the references below are set.
  virtual void pluginInitialize() {}

  // The web view starts loading a new page.
  virtual void onReset() {}

  // Runs action; returns false when the plug-in has no such action (the container answers ERROR).
  virtual bool execute(const BridgeCommand& command) {
    (void)command;
    return false;
  }

  // The navigation decision: Deny stops the navigation, Allow lets it go past later plug-ins,
  // Default leaves it to them and the container.
  virtual NavigationDecision shouldOverrideLoad(const NavigationRequest& request) {
    (void)request;
    return NavigationDecision::Default;
  }

  // A URL handed to the app from outside (deep link).
  virtual void handleOpenURL(const std::string& url) { (void)url; }

  // App lifecycle: window hidden or minimised / shown again.
  virtual void onPause() {}
  virtual void onResume() {}

  // A page load of the main frame ended: loaded (with its main resource's status) or failed.
  virtual void onPageLoadFinished(const PageLoadResult& result) { (void)result; }
  // The page hid the launch view: it is ready to be seen.
  virtual void onPageReady() {}
  // The web process ended (a crash, its memory limit) and took the page with it.
  virtual void onWebProcessTerminated(const std::string& reason) { (void)reason; }

  void attach(WebViewEngine* engine, ViewController* viewController, BridgeCommandDelegate* delegate,
              std::string serviceName) {
    webViewEngine_ = engine;
    viewController_ = viewController;
    commandDelegate_ = delegate;
    serviceName_ = std::move(serviceName);
  }

  WebViewEngine* webViewEngine() const { return webViewEngine_; }
  ViewController* viewController() const { return viewController_; }
  BridgeCommandDelegate* commandDelegate() const { return commandDelegate_; }
  const std::string& serviceName() const { return serviceName_; }

 private:
  WebViewEngine* webViewEngine_ = nullptr;
  ViewController* viewController_ = nullptr;
  BridgeCommandDelegate* commandDelegate_ = nullptr;
  std::string serviceName_;
};

}  // namespace tw
