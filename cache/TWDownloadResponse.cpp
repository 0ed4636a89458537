/*
 * Reads a failure text and a content type from a download's answer.
 */
#include "cache/TWDownloadResponse.h"

namespace tw {

std::string downloadFailureReason(const std::optional<HTTPURLResponse>& response,
                                  const std::optional<URLError>& error) {
  // A transport error wins over any status, so a transfer that failed still names its error even
  // when a response came back.
  if (error) return error->description;
  if (response) return "HTTP status " + std::to_string(response->statusCode);
  return "no response";
}

std::optional<std::string> contentTypeOf(const std::optional<HTTPURLResponse>& response) {
  if (!response) return std::nullopt;
  auto it = response->headers.find("Content-Type");
  if (it == response->headers.end()) return std::nullopt;
  return it->second;
}

}  // namespace tw
