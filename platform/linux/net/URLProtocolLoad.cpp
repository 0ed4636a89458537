/*
 * Connects one task to a URL protocol. start() creates the protocol with this object as its
 * client, and the protocol's callbacks feed the task's receiveResponse() and appendBody().
 * complete() then hands the outcome to the session once. ended_, set by complete(), stop() or
 * release(), makes later callbacks do nothing, and release() drops the protocol, which holds this
 * client.
 */
#include "platform/linux/net/URLProtocolLoad.h"

#include "platform/linux/net/CurlURLSession.h"

namespace tw {

URLProtocolLoad::URLProtocolLoad(std::shared_ptr<CurlURLSessionTask> task,
                                 std::weak_ptr<CurlURLSession> session)
    : task_(std::move(task)), session_(std::move(session)) {}

void URLProtocolLoad::start(const URLProtocolClass& protocolClass, const URLRequest& request) {
  std::unique_ptr<URLProtocol> protocol = protocolClass.create(request, shared_from_this());
  // A class that makes no protocol fails the task at once instead of leaving it running.
  if (!protocol) {
    complete(std::nullopt, URLError::make(URLError::Unknown, protocolClass.name() + " made no protocol"));
    return;
  }
  URLProtocol* started = protocol.get();
  {
    std::lock_guard lock(mutex_);
    protocol_ = std::move(protocol);
  }
  // The protocol may answer at once, from inside startLoading: its completion runs after this job.
  started->startLoading();
}

void URLProtocolLoad::stop() {
  URLProtocol* protocol = nullptr;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    protocol = protocol_.get();
  }
  if (protocol) protocol->stopLoading();
}

void URLProtocolLoad::release() {
  std::unique_ptr<URLProtocol> protocol;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    protocol = std::move(protocol_);
  }
}

void URLProtocolLoad::didReceiveResponse(const HTTPURLResponse& response) {
  {
    std::lock_guard lock(mutex_);
    // Only the first response is taken; later ones are ignored.
    if (ended_ || response_) return;
    response_ = response;
  }
  if (auto refusal = task_->receiveResponse(response)) complete(std::nullopt, std::move(refusal));
}

void URLProtocolLoad::didLoadData(std::string_view data) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
  }
  // A refusal from a task that has already ended is not reported, since its outcome is already
  // set.
  if (auto refusal = task_->appendBody(data); refusal && !task_->isFinished())
    complete(std::nullopt, std::move(refusal));
}

void URLProtocolLoad::didFinishLoading() {
  std::optional<HTTPURLResponse> response;
  {
    std::lock_guard lock(mutex_);
    response = response_;
  }
  if (!response) {
    // Finishing without a response is a server failure, not an empty success.
    complete(std::nullopt,
             URLError::make(URLError::BadServerResponse, "The URL protocol finished without a response"));
    return;
  }
  complete(std::move(response), std::nullopt);
}

void URLProtocolLoad::didFailWithError(const URLError& error) { complete(std::nullopt, error); }

void URLProtocolLoad::complete(std::optional<HTTPURLResponse> response, std::optional<URLError> error) {
  {
    std::lock_guard lock(mutex_);
    // The first of success, failure or refusal wins, and the session is told only once.
    if (ended_) return;
    ended_ = true;
  }
  if (auto session = session_.lock()) session->completeTask(task_, std::move(response), std::move(error));
}

}  // namespace tw
