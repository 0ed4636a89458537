#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/OperationQueue.h"
#include "platform/container/AppConfiguration.h"
#include "platform/container/BridgeCommandDelegate.h"
#include "platform/container/HeadlessWebViewEngine.h"
#include "platform/container/PluginHost.h"

namespace tw {

// The container without a web view: the app's plug-ins on a PluginHost, driven by commands a test
// (or a tool) sends, with every result kept per callback id. Results sent from other threads reach
// the record on RunLoop::main(), as they reach the page in the real container; step the main loop
// to see them. Scripts evaluated through the delegate or the engine are recorded. Main thread,
// except where noted.
//
//   HeadlessContainer container(AppConfiguration::load(appFolder), registry);
//   container.start();
//   auto id = container.exec("TWCache", "getCurrentVersion", Json::array());
//   container.lastResult(id)
class HeadlessContainer final : public BridgeCommandDelegate {
 public:
  HeadlessContainer(AppConfiguration configuration, PluginRegistry registry);
  // Waits for background work, then destroys the plug-ins.
  ~HeadlessContainer() override;

  // Creates the onload plug-ins.
  void start();

  // Sends a command as the page does; returns the callback id it was given ("<service><n>").
  std::string exec(const std::string& service, const std::string& action, Json arguments = Json::array());
  void exec(const BridgeCommand& command);

  // Every result delivered to callbackId, in delivery order. Any thread.
  std::vector<BridgeResult> results(const std::string& callbackId) const;
  std::optional<BridgeResult> lastResult(const std::string& callbackId) const;
  // Scripts evaluated through the delegate or the engine, in order. Any thread.
  std::vector<std::string> evaluatedScripts() const;

  // Blocks until everything given to runInBackground has finished.
  void waitForBackgroundWork();

  PluginHost& host() { return *host_; }
  HeadlessWebViewEngine& engine() { return engine_; }
  const AppConfiguration& configuration() const { return configuration_; }

  // BridgeCommandDelegate
  void sendResult(const BridgeResult& result, const std::string& callbackId) override;
  void evaluateScript(const std::string& script) override;
  void runInBackground(Task task) override;
  const ShellPreferences& settings() const override;
  BridgePlugin* getCommandInstance(const std::string& service) override;
  std::string startPage() const override { return configuration_.startPage; }
  const AppConfiguration* appConfiguration() const override { return &configuration_; }
  void containerLog(const ContainerLogMessage& message) override { containerLog_.push_back(message); }

  // What the container's plug-ins gave the app's log, in order.
  const std::vector<ContainerLogMessage>& containerLogMessages() const { return containerLog_; }

 private:
  // Outlives the container while a delivery posted from another thread is still queued.
  struct ResultLog {
    std::mutex mutex;
    std::map<std::string, std::vector<BridgeResult>> results;
  };

  AppConfiguration configuration_;
  HeadlessWebViewEngine engine_;
  OperationQueue background_{"tidewell.container.background", 4};
  std::shared_ptr<ResultLog> log_ = std::make_shared<ResultLog>();
  uint64_t nextCallback_ = 1;
  std::vector<ContainerLogMessage> containerLog_;
  // Last member: plug-ins go before the queue and the engine they may use.
  std::unique_ptr<PluginHost> host_;
};

}  // namespace tw
