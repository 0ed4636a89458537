#pragma once

#include <optional>
#include <string>

#include "platform/net/URLRequest.h"

namespace tw {

// An answer made without the network: the response head and the body bytes (absent for none).
// Responses of the cache carry the request's URL, "HTTP/1.1" and the single header field
// "Content-Type".
struct TWWebResponse {
  HTTPURLResponse response;
  std::optional<std::string> data;

  static constexpr const char* kHTTPVersion = "HTTP/1.1";

  static TWWebResponse make(const std::string& url, int statusCode, std::optional<std::string> mimeType,
                            std::optional<std::string> body) {
    TWWebResponse answer;
    answer.response.url = url;
    answer.response.statusCode = statusCode;
    if (mimeType) answer.response.headers["Content-Type"] = *mimeType;
    if (body) answer.response.expectedContentLength = static_cast<int64_t>(body->size());
    answer.data = std::move(body);
    return answer;
  }
};

}  // namespace tw
