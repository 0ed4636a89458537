#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/ReadOnlyFile.h"
#include "platform/net/URLRequest.h"

namespace tw {

// An answer made without the network: the response head and the body bytes (absent for none).
// Responses of the cache carry the request's URL, "HTTP/1.1" and the header field "Content-Type".
struct TWWebResponse {
  HTTPURLResponse response;
  std::optional<std::string> data;
  // The body as a checked file kept open, in place of data: for answers that send only part of a
  // large file (a byte range), so the rest is never read.
  std::shared_ptr<const ReadOnlyFile> file;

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

  // Makes this answer the answer to request's "Range" (ByteRange): a 200 becomes 206 with the range
  // alone, or 416 with no body, and says "Accept-Ranges: bytes"; other statuses are left as they
  // are. The body ends up as data: of a file, only the bytes sent are read (a file that can no
  // longer be read makes it a 404).
  void answerRange(const URLRequest& request);
};

}  // namespace tw
