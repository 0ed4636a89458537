#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "http/TWHttpCookieHandler.h"
#include "http/TWHttpRequesterProtocol.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionConfiguration.h"

namespace tw {

// Runs native requests on one URL session made at the first request from the configuration its
// maker gives (the shell gives its default one, so requests carry the default headers and pass
// the shell's URL protocols), with cookies from and to the cookie handler. A request is found again for abort
// by its task description, the request identifier. Any thread.
class TWHttpUrlSessionEngine final : public TWHttpRequesterProtocol {
 public:
  static std::unique_ptr<TWHttpUrlSessionEngine> createWithCookieHandler(
      std::shared_ptr<TWHttpCookieHandler> cookieHandler, URLSessionConfigurationSource sessionConfiguration);

  // sessionConfiguration: asked once, at the first request, for the session's configuration.
  TWHttpUrlSessionEngine(std::shared_ptr<TWHttpCookieHandler> cookieHandler,
                         URLSessionConfigurationSource sessionConfiguration);
  ~TWHttpUrlSessionEngine() override;

  void sendRequest(const std::optional<std::string>& requestId, const std::string& url, int method,
                   const HTTPHeaders& headers, double timeout, const std::optional<std::string>& body,
                   Callback callback) override;
  void abortRequest(const std::optional<std::string>& requestId,
                    std::function<void()> completionHandler) override;
  void abortAllRequestsWithCompletionHandler(std::function<void()> completionHandler) override;

 private:
  std::shared_ptr<URLSession> urlSession();

  std::shared_ptr<TWHttpCookieHandler> cookieHandler_;
  URLSessionConfigurationSource sessionConfiguration_;
  std::mutex mutex_;
  std::shared_ptr<URLSession> urlSession_;
};

}  // namespace tw
