#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"

namespace tw {

// How a URL protocol answers its request. Calls come in the order response, data..., then one of
// finish or failure; nothing after that. Any thread; the session moves them to its queue.
class URLProtocolClient {
 public:
  virtual ~URLProtocolClient() = default;
  virtual void didReceiveResponse(const HTTPURLResponse& response) = 0;
  virtual void didLoadData(std::string_view data) = 0;
  virtual void didFinishLoading() = 0;
  virtual void didFailWithError(const URLError& error) = 0;
};

// One request being answered in-process instead of by the network.
class URLProtocol {
 public:
  URLProtocol(URLRequest request, std::shared_ptr<URLProtocolClient> client)
      : request_(std::move(request)), client_(std::move(client)) {}
  virtual ~URLProtocol() = default;

  // Starts answering; may answer synchronously.
  virtual void startLoading() = 0;
  // The task was cancelled: send nothing more.
  virtual void stopLoading() = 0;

  const URLRequest& request() const { return request_; }
  URLProtocolClient& client() const { return *client_; }

 private:
  URLRequest request_;
  std::shared_ptr<URLProtocolClient> client_;
};

// A "URL protocol class": decides whether it takes a request and makes the protocol that answers
// it. Sessions offer each request to their configuration's classes in order, then the network.
// Classes are compared by identity.
class URLProtocolClass {
 public:
  virtual ~URLProtocolClass() = default;
  virtual std::string name() const = 0;
  // Any thread.
  virtual bool canInitWithRequest(const URLRequest& request) const = 0;
  virtual std::unique_ptr<URLProtocol> create(const URLRequest& request,
                                              std::shared_ptr<URLProtocolClient> client) const = 0;
};

}  // namespace tw
