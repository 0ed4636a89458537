#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/TWHttpRequesterProtocol.h"
#include "logging/TWLoggerProtocol.h"
#include "platform/Json.h"

namespace tw {

// The native HTTP service behind the plug-in: checks a page's request, hands it to the requester
// and turns the outcome into the plug-in's payloads. Each send answers exactly once, through one
// of its handlers, unless it is cancelled (abort, reset): then never. Handlers run on the thread
// the requester completes on. Any thread.
class TWHttp {
 public:
  using PayloadHandler = std::function<void(const Json& payload)>;

  // logger may be null (nothing is logged).
  TWHttp(std::shared_ptr<TWHttpRequesterProtocol> requester, TWLoggerProtocol* logger);

  // headers: a JSON object of header name to value, or null; timeout in milliseconds.
  void sendRequestWithRequestId(const std::optional<std::string>& requestId,
                                const std::optional<std::string>& url,
                                const std::optional<std::string>& method, const Json* headers,
                                std::optional<double> timeout, const std::optional<std::string>& body,
                                const std::optional<std::string>& baseUrl, PayloadHandler successHandler,
                                PayloadHandler errorHandler);

  // Answers success with null data whether or not a request was running under requestId.
  void abortRequestWithRequestId(const std::optional<std::string>& requestId, PayloadHandler successHandler,
                                 PayloadHandler errorHandler);

  // Cancels everything in flight; cancelled requests answer nothing.
  void onReset();

  TWHttpRequesterProtocol& requester() const { return *requester_; }

  static constexpr const char* kModule = "TWHttp";

 private:
  std::shared_ptr<TWHttpRequesterProtocol> requester_;
  TWLoggerProtocol* logger_;
};

}  // namespace tw
