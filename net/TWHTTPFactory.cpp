/*
 * Keeps the process-wide user agent and device UUID in one mutex-guarded state and stamps them,
 * with the protocol manager's current list, onto each session configuration it hands out. The
 * setters and reset change only that state, so configurations made earlier keep their values.
 */
#include "net/TWHTTPFactory.h"

#include <mutex>

#include "net/TWProtocolManagerPlugin.h"

namespace tw {
namespace {

// The device UUID starts as "n/a" and the user agent is absent until setUserAgent is called.
struct FactoryState {
  std::mutex mutex;
  std::optional<std::string> userAgent;
  std::string deviceUUID = TWHTTPFactory::kUnknownDeviceUUID;
};

// A function-local static is built on first use, and the language makes that first construction
// thread-safe.
FactoryState& state() {
  static FactoryState instance;
  return instance;
}

// The headers replace whatever additionalHeaders the base configuration had; before any protocol
// registration the protocol list is empty.
URLSessionConfiguration configured(URLSessionConfiguration configuration) {
  configuration.additionalHeaders = TWHTTPFactory::defaultHttpHeaders();
  configuration.protocolClasses = TWProtocolManagerPlugin::protocolClasses().value_or(
      std::vector<std::shared_ptr<const URLProtocolClass>>{});
  return configuration;
}

}  // namespace

URLSessionConfiguration TWHTTPFactory::defaultConfiguration() {
  return configured(URLSessionConfiguration::defaultConfiguration());
}

URLSessionConfiguration TWHTTPFactory::ephemeralConfiguration() {
  return configured(URLSessionConfiguration::ephemeralConfiguration());
}

HTTPHeaders TWHTTPFactory::defaultHttpHeaders() {
  // Both values are copied under one lock, so they come from the same moment.
  std::lock_guard lock(state().mutex);
  HTTPHeaders headers{{kDeviceUUIDHeader, state().deviceUUID}};
  if (state().userAgent) headers["User-Agent"] = *state().userAgent;
  return headers;
}

void TWHTTPFactory::setUserAgent(const std::string& userAgent) {
  std::lock_guard lock(state().mutex);
  state().userAgent = userAgent;
}

void TWHTTPFactory::setDeviceUUID(const std::string& deviceUUID) {
  std::lock_guard lock(state().mutex);
  state().deviceUUID = deviceUUID;
}

void TWHTTPFactory::reset() {
  std::lock_guard lock(state().mutex);
  state().userAgent.reset();
  state().deviceUUID = kUnknownDeviceUUID;
}

}  // namespace tw
