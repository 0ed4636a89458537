#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/net/URLProtocol.h"

namespace tw {

struct URLSessionConfiguration {
  // Added to every request that does not already carry a header of the same name.
  HTTPHeaders additionalHeaders;
  // Offered each request in this order before the network.
  std::vector<std::shared_ptr<const URLProtocolClass>> protocolClasses;
  double timeoutIntervalForRequest = 60;       // seconds without progress
  double timeoutIntervalForResource = 604800;  // seconds for the whole load
  int maxConnectionsPerHost = 6;
  // The longest body a data task keeps in memory; download and stream tasks have no such limit.
  int64_t maximumDataTaskBodySize = 32 * 1024 * 1024;
  // Ephemeral sessions keep cookies in memory only and never touch the shared cookie store.
  bool ephemeral = false;
  // What the time-outs are measured on; null means Clock::system(). Tests pass a virtual clock
  // and move it past a time-out instead of waiting for it.
  std::shared_ptr<Clock> clock;

  static URLSessionConfiguration defaultConfiguration() { return {}; }
  static URLSessionConfiguration ephemeralConfiguration() {
    URLSessionConfiguration c;
    c.ephemeral = true;
    return c;
  }
};

// Gives the configuration a component's sessions are made from, asked for at the moment a session
// is made (so it carries the default headers and protocol classes of that moment). Components
// are given one by whoever makes them; an empty one stands for defaultConfiguration().
using URLSessionConfigurationSource = std::function<URLSessionConfiguration()>;

// source's configuration now, or URLSessionConfiguration::defaultConfiguration() for an empty one.
inline URLSessionConfiguration configurationFrom(const URLSessionConfigurationSource& source) {
  return source ? source() : URLSessionConfiguration::defaultConfiguration();
}

}  // namespace tw
