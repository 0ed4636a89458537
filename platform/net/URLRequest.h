#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/net/HTTPHeaders.h"

namespace tw {

struct URLRequest {
  // Which redirects a session follows. None ever leads from https to plain http.
  enum class Redirects {
    Follow,      // to any origin; a hop that leaves the request's origin drops its header fields
    SameOrigin,  // only within the request's own origin (scheme, host and port): others fail
  };

  std::string url;
  std::string method = "GET";
  HTTPHeaders headers;
  std::string body;
  // Seconds without progress before the request times out; absent uses the configuration's.
  std::optional<double> timeoutInterval;
  Redirects redirects = Redirects::Follow;
  // Marks URL protocols set on requests they answer. Never sent; copies of the request keep them,
  // so a protocol can refuse a request it issues again itself (a repair download, for instance).
  std::set<std::string> protocolMarks;
};

struct HTTPURLResponse {
  std::string url;  // after redirects
  int statusCode = 0;
  // A header field received more than once is kept as one entry: repeated "Set-Cookie" values
  // joined by "\n" (a cookie's value may itself hold ", "), any other joined by ", " (RFC 9110).
  HTTPHeaders headers;
  int64_t expectedContentLength = -1;

  // The media type of Content-Type without parameters, lower case; empty when absent.
  std::string mimeType() const;
};

}  // namespace tw
