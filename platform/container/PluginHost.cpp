/*
 * Creates each plug-in on first use from its configuration entry and the registry, attaches it,
 * stores it and initialises it. Commands and hooks reach plug-ins only through this host. start()
 * creates the onload plug-ins up front. execute() turns every failure into an error result for the
 * command's callback. Hooks and shouldOverrideLoad walk plugins_ by index over a count taken
 * first, because a plug-in may create another one during the walk.
 */
#include "platform/container/PluginHost.h"

#include <algorithm>
#include <exception>

#include "platform/DeviceLog.h"

namespace tw {

PluginHost::PluginHost(std::vector<PluginEntry> plugins, PluginRegistry registry,
                       BridgeCommandDelegate& delegate, WebViewEngine* engine, ViewController* viewController)
    : entries_(std::move(plugins)),
      registry_(std::move(registry)),
      delegate_(delegate),
      engine_(engine),
      viewController_(viewController) {}

PluginHost::~PluginHost() {
  // Popping from the back destroys the newest plug-in first, the reverse of creation order.
  while (!plugins_.empty()) {
    plugins_.pop_back();
  }
}

void PluginHost::start() {
  if (started_) {
    return;
  }
  started_ = true;
  for (const auto& entry : entries_) {
    // A missing onload class is only logged; start goes on with the other entries.
    if (entry.onload && !getCommandInstance(entry.service)) {
      deviceLog("PluginHost",
                "no plug-in class \"" + entry.className + "\" for service \"" + entry.service + "\"");
    }
  }
}

BridgePlugin* PluginHost::getCommandInstance(const std::string& service) {
  // Created plug-ins are found first, so each service is created at most once.
  for (const auto& [name, plugin] : plugins_) {
    if (name == service) {
      return plugin.get();
    }
  }
  // When a service is listed twice, the first entry wins.
  const auto entry = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const PluginEntry& e) { return e.service == service; });
  if (entry == entries_.end()) {
    return nullptr;
  }
  std::unique_ptr<BridgePlugin> plugin = registry_.create(entry->className);
  // Nothing is stored on failure, so every later lookup of this service tries the registry again.
  if (!plugin) {
    return nullptr;
  }
  BridgePlugin* raw = plugin.get();
  // Attached before pluginInitialize, so initialisation already sees the engine, the view
  // controller and the delegate.
  plugin->attach(engine_, viewController_, &delegate_, service);
  // Registered before initialising, so a plug-in that looks itself (or a plug-in that looks it)
  // up during pluginInitialize finds this instance instead of making a second one.
  plugins_.emplace_back(service, std::move(plugin));
  raw->pluginInitialize();
  return raw;
}

bool PluginHost::execute(const BridgeCommand& command) {
  BridgePlugin* plugin = getCommandInstance(command.service);
  if (!plugin) {
    answerError(command, "Unknown service: \"" + command.service + "\"");
    return false;
  }
  try {
    // A false return from the plug-in means it knows no such action.
    if (!plugin->execute(command)) {
      answerError(command,
                  "Unknown action \"" + command.action + "\" of service \"" + command.service + "\"");
      return false;
    }
  } catch (const std::exception& error) {
    answerError(command, "Action \"" + command.action + "\" of service \"" + command.service +
                             "\" failed: " + error.what());
    return false;
  } catch (...) {
    answerError(command, "Action \"" + command.action + "\" of service \"" + command.service + "\" failed");
    return false;
  }
  return true;
}

void PluginHost::answerError(const BridgeCommand& command, const std::string& message) {
  deviceLog("PluginHost", message);
  // The error is logged on the device and also sent back for the command's callback id.
  delegate_.sendResult(BridgeResult::error(message), command.callbackId);
}

void PluginHost::forEachPlugin(const std::function<void(BridgePlugin&)>& hook) {
  // By index, over the plug-ins that existed when the hook was raised: one created by another's
  // hook (getCommandInstance) has just been initialised and does not need it.
  const size_t count = plugins_.size();
  // Only the first count plug-ins are visited, so plugins_ may grow during a hook without the loop
  // reaching the new entries.
  for (size_t i = 0; i < count; ++i) {
    hook(*plugins_[i].second);
  }
}

void PluginHost::onReset() {
  forEachPlugin([&](BridgePlugin& plugin) { plugin.onReset(); });
}

void PluginHost::handleOpenURL(const std::string& url) {
  forEachPlugin([&](BridgePlugin& plugin) { plugin.handleOpenURL(url); });
}

void PluginHost::onPause() {
  forEachPlugin([&](BridgePlugin& plugin) { plugin.onPause(); });
}

void PluginHost::onResume() {
  forEachPlugin([&](BridgePlugin& plugin) { plugin.onResume(); });
}

void PluginHost::onPageLoadFinished(const PageLoadResult& result) {
  forEachPlugin([&](BridgePlugin& plugin) { plugin.onPageLoadFinished(result); });
}

void PluginHost::onPageReady() {
  forEachPlugin([&](BridgePlugin& plugin) { plugin.onPageReady(); });
}

void PluginHost::onWebProcessTerminated(const std::string& reason) {
  forEachPlugin([&](BridgePlugin& plugin) { plugin.onWebProcessTerminated(reason); });
}

NavigationDecision PluginHost::shouldOverrideLoad(const NavigationRequest& request) {
  // By index: a plug-in may create another one (getCommandInstance) while deciding.
  const size_t count = plugins_.size();
  for (size_t i = 0; i < count; ++i) {
    // Plug-ins are asked in creation order, so the oldest plug-in that answers decides.
    const NavigationDecision decision = plugins_[i].second->shouldOverrideLoad(request);
    if (decision != NavigationDecision::Default) {
      return decision;
    }
  }
  return NavigationDecision::Default;
}

std::vector<std::string> PluginHost::createdServices() const {
  std::vector<std::string> names;
  for (const auto& [name, plugin] : plugins_) {
    names.push_back(name);
  }
  return names;
}

}  // namespace tw
