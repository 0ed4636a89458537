#include "shell/TWBridgeLoader.h"

#include "logging/TWLogger.h"

namespace tw {

namespace {
constexpr const char* kModule = "TWBridgeLoader";
void logVerbose(const std::string& message) {
  if (auto* log = TWLogger::sharedInstance()) log->logVerbose(message, kModule);
}
}  // namespace

TWBridgeLoader::TWBridgeLoader(EngineFactory engineFactory) : engineFactory_(std::move(engineFactory)) {}

TWBridgeLoader::~TWBridgeLoader() = default;

void TWBridgeLoader::pluginInitialize() {
  logVerbose("TWBridgeLoader initialization started");
  bridgeLoader_ = engineFactory_(commandDelegate());
  if (bridgeLoader_) bridgeLoader_->deploy();
  logVerbose("TWBridgeLoader initialization finished");
}

NavigationDecision TWBridgeLoader::shouldOverrideLoad(const NavigationRequest& request) {
  // A navigation the loader does not object to stays with the other plug-ins and the container's
  // own policy: the first decision other than Default would end the vetting.
  if (!bridgeLoader_) return NavigationDecision::Default;
  const bool allowed = bridgeLoader_->shouldAllowNavigation(request.url, request.userInitiated);
  return allowed ? NavigationDecision::Default : NavigationDecision::Deny;
}

}  // namespace tw
