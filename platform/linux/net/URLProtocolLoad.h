#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/linux/net/CurlURLSessionTask.h"
#include "platform/net/URLProtocol.h"

namespace tw {

class CurlURLSession;

// A task answered by a URL protocol instead of the network: the protocol's client. It turns the
// protocol's calls into the task's outcome, the same one a network load gives. The protocol it
// owns is released on the session's queue once the task has ended.
class URLProtocolLoad final : public URLProtocolClient, public std::enable_shared_from_this<URLProtocolLoad> {
 public:
  URLProtocolLoad(std::shared_ptr<CurlURLSessionTask> task, std::weak_ptr<CurlURLSession> session);

  // Makes the protocol for request with protocolClass and starts it. Session queue.
  void start(const URLProtocolClass& protocolClass, const URLRequest& request);
  // The task was cancelled: tells the protocol to stop. Session queue.
  void stop();
  // Destroys the protocol (it holds this client: the cycle ends here). Session queue.
  void release();

  void didReceiveResponse(const HTTPURLResponse& response) override;
  void didLoadData(std::string_view data) override;
  void didFinishLoading() override;
  void didFailWithError(const URLError& error) override;

 private:
  void complete(std::optional<HTTPURLResponse> response, std::optional<URLError> error);

  const std::shared_ptr<CurlURLSessionTask> task_;
  const std::weak_ptr<CurlURLSession> session_;
  std::mutex mutex_;
  std::unique_ptr<URLProtocol> protocol_;
  std::optional<HTTPURLResponse> response_;
  bool ended_ = false;
};

}  // namespace tw
