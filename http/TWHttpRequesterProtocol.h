#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/net/HTTPHeaders.h"
#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"

namespace tw {

// What carries out a validated native request. Callbacks may run on any thread.
class TWHttpRequesterProtocol {
 public:
  enum Method { None = 0, Get = 1, Post = 2 };

  // (request identifier, URL, body, response, error); body and response are absent on error.
  using Callback = std::function<void(
      const std::optional<std::string>& requestId, const std::string& url, std::optional<std::string> body,
      std::optional<HTTPURLResponse> response, std::optional<URLError> error)>;

  virtual ~TWHttpRequesterProtocol() = default;

  // timeout in milliseconds; body is sent for POST only.
  virtual void sendRequest(const std::optional<std::string>& requestId, const std::string& url, int method,
                           const HTTPHeaders& headers, double timeout, const std::optional<std::string>& body,
                           Callback callback) = 0;

  // Cancels the first running request under requestId, if any; the cancelled request's callback
  // gets a cancel error. The completion runs in every case.
  virtual void abortRequest(const std::optional<std::string>& requestId,
                            std::function<void()> completionHandler) = 0;

  virtual void abortAllRequestsWithCompletionHandler(std::function<void()> completionHandler) = 0;
};

}  // namespace tw
