#pragma once

#include <optional>
#include <string>

#include "platform/net/HTTPHeaders.h"
#include "platform/net/URLSessionConfiguration.h"

namespace tw {

// The source of every URL session configuration of the shell: each carries the default headers
// ("User-Agent" and "tidewell-device-uuid"; URL loading adds them only to requests that lack a
// header of that name) and a copy of the protocol manager's protocol list. A configuration takes
// its copies when it is made; later changes do not reach it. Any thread (one lock).
class TWHTTPFactory {
 public:
  static URLSessionConfiguration defaultConfiguration();
  // Cookies, cache and credentials are kept in memory only.
  static URLSessionConfiguration ephemeralConfiguration();

  // {"User-Agent": user agent, "tidewell-device-uuid": device UUID}. Before a user agent has been
  // set there is no "User-Agent" entry, so the request's own or none is sent.
  static HTTPHeaders defaultHttpHeaders();

  static void setUserAgent(const std::string& userAgent);
  static void setDeviceUUID(const std::string& deviceUUID);

  // Back to no user agent and "n/a" (tests).
  static void reset();

  static constexpr const char* kDeviceUUIDHeader = "tidewell-device-uuid";
  static constexpr const char* kUnknownDeviceUUID = "n/a";
};

}  // namespace tw
