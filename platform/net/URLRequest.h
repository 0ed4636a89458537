#pragma once

#include <optional>
#include <string>

#include "platform/net/HTTPHeaders.h"

namespace tw {

struct URLRequest {
  std::string url;
  std::string method = "GET";
  HTTPHeaders headers;
  std::string body;
  // Seconds without progress before the request times out; absent uses the configuration's.
  std::optional<double> timeoutInterval;
};

struct HTTPURLResponse {
  std::string url;  // after redirects
  int statusCode = 0;
  HTTPHeaders headers;
  int64_t expectedContentLength = -1;

  // The media type of Content-Type without parameters, lower case; empty when absent.
  std::string mimeType() const;
};

}  // namespace tw
