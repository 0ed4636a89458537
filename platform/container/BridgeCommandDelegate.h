#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Task.h"
#include "platform/container/BridgeResult.h"
#include "platform/container/ContainerLogMessage.h"
#include "platform/container/ShellPreferences.h"

namespace tw {

class AppConfiguration;
class BridgePlugin;

// What the container offers a plug-in for talking back to the page.
class BridgeCommandDelegate {
 public:
  virtual ~BridgeCommandDelegate() = default;

  // Delivers result to the page's callback callbackId. Any thread: the container moves the
  // delivery to the main thread.
  virtual void sendResult(const BridgeResult& result, const std::string& callbackId) = 0;

  // Evaluates script in the web view's main frame. Any thread.
  virtual void evaluateScript(const std::string& script) = 0;

  // Runs task on a background queue.
  virtual void runInBackground(Task task) = 0;

  virtual const ShellPreferences& settings() const = 0;

  // The plug-in registered under service (creating it when it loads on first use), or null.
  // Main thread.
  virtual BridgePlugin* getCommandInstance(const std::string& service) = 0;

  // Every plug-in instance created so far, in creation order (the web view engine first). Main
  // thread.
  virtual std::vector<BridgePlugin*> pluginInstances() { return {}; }

  // The address of the container's start page; empty for a delegate that has none.
  virtual std::string startPage() const { return {}; }

  // Hands a line of the container's own plug-ins to the app's log. Main thread.
  virtual void containerLog(const ContainerLogMessage& message) { (void)message; }

  // The app's whole configuration (tidewell.json), for what the preferences cannot hold; null for
  // a delegate that has none.
  virtual const AppConfiguration* appConfiguration() const { return nullptr; }
};

}  // namespace tw
