#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cache/TWCacheEngineProtocol.h"
#include "platform/container/BridgePlugin.h"

namespace tw {

class TWCacheUpdateChannel;
class TWLaunchHealthMonitor;

// The plug-in through which the web layer drives the application cache. It creates the engine at
// start-up (first-run flag, download timeouts), names the current application, starts caching and
// commits version switches; the outcome of every caching action arrives as update messages on the
// page's "TWCacheStaticChannel", never as the action's own answer. "getServerManifest" answers the
// updater itself: for an app that takes signed versions only, the server's newest manifest once its
// signature verifies ({"signed": true, "manifest": ...}, or an error {"offline", "message"}); for
// any other app {"signed": false}, and the updater asks the server as before.
class TWCache final : public BridgePlugin {
 public:
  // Creates (or gives) the shared engine; the engine lives as long as the process.
  using EngineFactory =
      std::function<TWCacheEngineProtocol&(bool firstRun, double connectTimeout, double readTimeout)>;

  explicit TWCache(EngineFactory engineFactory);
  ~TWCache() override;

  void pluginInitialize() override;
  bool execute(const BridgeCommand& command) override;
  void onPause() override;
  void onResume() override;
  void onReset() override;
  void onPageLoadFinished(const PageLoadResult& result) override;
  void onPageReady() override;
  void onWebProcessTerminated(const std::string& reason) override;

  void handleDeviceReady(const std::optional<std::string>& hostname,
                         const std::optional<std::string>& application);

  bool firstRun() const { return firstRun_; }
  TWCacheEngineProtocol* cacheEngine() const { return cacheEngine_; }
  // The listener the engine reports to.
  const std::shared_ptr<TWCacheUpdateChannel>& updateChannel() const { return channel_; }
  // Watches the first start of a version on trial; null when automatic rollback is off.
  TWLaunchHealthMonitor* launchHealthMonitor() const { return healthMonitor_.get(); }

 private:
  void handleStartCaching(const BridgeCommand& command);
  void handleSwitchVersion(const BridgeCommand& command);
  void handleGetServerManifest(const BridgeCommand& command);
  void rejectCommand(const std::string& reason);

  EngineFactory engineFactory_;
  TWCacheEngineProtocol* cacheEngine_ = nullptr;  // the shared engine: lives as long as the process
  std::shared_ptr<TWCacheUpdateChannel> channel_;
  std::unique_ptr<TWLaunchHealthMonitor> healthMonitor_;
  bool firstRun_ = false;
  bool signedOnly_ = false;
  // Guards answers posted to the main loop against a plug-in that is gone.
  std::shared_ptr<TWCache*> self_ = std::make_shared<TWCache*>(this);
};

}  // namespace tw
