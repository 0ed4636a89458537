#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/container/AppConfiguration.h"
#include "platform/container/BridgeCommand.h"
#include "platform/container/BridgeCommandDelegate.h"
#include "platform/container/BridgePlugin.h"
#include "platform/container/PluginRegistry.h"
#include "platform/container/WebViewEngine.h"

namespace tw {

// Owns the app's plug-ins and is the one place that creates them, routes commands to them and
// raises their hooks. Any container (the WebKit one, the headless one) sits on top of it.
// Main thread only.
class PluginHost {
 public:
  // engine and viewController may be null (no web view); delegate must outlive the host.
  PluginHost(std::vector<PluginEntry> plugins, PluginRegistry registry, BridgeCommandDelegate& delegate,
             WebViewEngine* engine = nullptr, ViewController* viewController = nullptr);
  // Destroys the plug-ins in reverse creation order.
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  // Creates and initialises the plug-ins marked onload, in list order. Once.
  void start();

  // The plug-in for service, created and initialised on first use; null when the app lists no such
  // service or no class is registered for it.
  BridgePlugin* getCommandInstance(const std::string& service);

  // Hands command to its plug-in. An unknown service, an unknown action or a plug-in that throws is
  // answered with an ERROR result for the command's callback id; returns whether the plug-in took it.
  bool execute(const BridgeCommand& command);

  // Hooks, raised on the plug-ins created so far, in creation order.
  void onReset();
  void handleOpenURL(const std::string& url);
  void onPause();
  void onResume();
  void onPageLoadFinished(const PageLoadResult& result);
  void onPageReady();
  void onWebProcessTerminated(const std::string& reason);
  // The first decision other than Default wins; Default when every plug-in leaves it.
  NavigationDecision shouldOverrideLoad(const NavigationRequest& request);

  // Service names of the plug-ins created so far, in creation order.
  std::vector<std::string> createdServices() const;

 private:
  void forEachPlugin(const std::function<void(BridgePlugin&)>& hook);
  void answerError(const BridgeCommand& command, const std::string& message);

  std::vector<PluginEntry> entries_;
  PluginRegistry registry_;
  BridgeCommandDelegate& delegate_;
  WebViewEngine* engine_;
  ViewController* viewController_;
  bool started_ = false;
  // In creation order; hooks and destruction follow it.
  std::vector<std::pair<std::string, std::unique_ptr<BridgePlugin>>> plugins_;
};

}  // namespace tw
