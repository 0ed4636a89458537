/*
 * Wires a PluginHost to this object as its command delegate and records what the plug-ins send
 * back. Commands go straight to the host; results are appended under their callback id in a
 * shared, mutex-guarded log, always by way of the main run loop, so a test must step that loop
 * before reading them. Background tasks run on a four-thread queue that the destructor drains
 * before the plug-ins go.
 */
#include "platform/container/HeadlessContainer.h"

#include "platform/RunLoop.h"

namespace tw {

HeadlessContainer::HeadlessContainer(AppConfiguration configuration, PluginRegistry registry)
    : configuration_(std::move(configuration)),
      host_(std::make_unique<PluginHost>(configuration_.plugins, std::move(registry), *this, &engine_)) {}

HeadlessContainer::~HeadlessContainer() {
  // Drained first so no background task runs against plug-ins being destroyed; host_ is then reset
  // before the queue and engine members are.
  background_.waitUntilAllFinished();
  host_.reset();
}

void HeadlessContainer::start() { host_->start(); }

std::string HeadlessContainer::exec(const std::string& service, const std::string& action, Json arguments) {
  BridgeCommand command;
  // One counter for all services: the first exec gets "TWCache1" for "TWCache", and the next exec
  // to any service gets number 2.
  command.callbackId = service + std::to_string(nextCallback_++);
  command.service = service;
  command.action = action;
  command.arguments = std::move(arguments);
  exec(command);
  return command.callbackId;
}

void HeadlessContainer::exec(const BridgeCommand& command) { host_->execute(command); }

void HeadlessContainer::sendResult(const BridgeResult& result, const std::string& callbackId) {
  // Holds only a weak reference, so a delivery still queued after the container is gone finds no
  // log and is dropped.
  RunLoop::main().runOrPost([weak = std::weak_ptr<ResultLog>(log_), result, callbackId] {
    if (auto log = weak.lock()) {
      std::lock_guard lock(log->mutex);
      log->results[callbackId].push_back(result);
    }
  });
}

std::vector<BridgeResult> HeadlessContainer::results(const std::string& callbackId) const {
  std::lock_guard lock(log_->mutex);
  auto it = log_->results.find(callbackId);
  // Returns a copy, so the caller can read it while deliveries keep arriving.
  return it == log_->results.end() ? std::vector<BridgeResult>{} : it->second;
}

std::optional<BridgeResult> HeadlessContainer::lastResult(const std::string& callbackId) const {
  std::lock_guard lock(log_->mutex);
  auto it = log_->results.find(callbackId);
  if (it == log_->results.end() || it->second.empty()) {
    return std::nullopt;
  }
  return it->second.back();
}

void HeadlessContainer::evaluateScript(const std::string& script) { engine_.evaluateScript(script); }

std::vector<std::string> HeadlessContainer::evaluatedScripts() const { return engine_.evaluatedScripts(); }

void HeadlessContainer::runInBackground(Task task) { background_.add(std::move(task)); }

void HeadlessContainer::waitForBackgroundWork() { background_.waitUntilAllFinished(); }

const ShellPreferences& HeadlessContainer::settings() const { return configuration_.preferences; }

BridgePlugin* HeadlessContainer::getCommandInstance(const std::string& service) {
  return host_->getCommandInstance(service);
}

}  // namespace tw
