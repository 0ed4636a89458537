#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"

namespace tw {

// One request of the web view under a custom scheme, waiting for its answer. Main thread only.
//
// The answer is didReceiveResponse, any number of didReceiveData, then exactly one of didFinish or
// didFailWithError (didFailWithError may also come instead of a response). Calls after the end, or
// after the web view stopped the task, are ignored by the platform, never forwarded twice.
class URLSchemeTask {
 public:
  virtual ~URLSchemeTask() = default;

  // URL, method and header fields. The body is never read: only GET is served under the scheme.
  virtual const URLRequest& request() const = 0;

  virtual void didReceiveResponse(const HTTPURLResponse& response) = 0;
  virtual void didReceiveData(std::string_view data) = 0;
  virtual void didFinish() = 0;
  virtual void didFailWithError(const URLError& error) = 0;

  // A whole answer at once: the response, its complete body, then the finish. The default makes
  // the three calls; a platform that can hand the web view the body in one piece does so.
  virtual void didReceiveCompleteResponse(const HTTPURLResponse& response, std::string body) {
    didReceiveResponse(response);
    if (!body.empty()) didReceiveData(body);
    didFinish();
  }

  // Values a handler attaches to the task; they live exactly as long as the task.
  void setAttachment(const std::string& key, std::shared_ptr<void> value) {
    attachments_[key] = std::move(value);
  }
  std::shared_ptr<void> attachment(const std::string& key) const {
    auto it = attachments_.find(key);
    return it == attachments_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::string, std::shared_ptr<void>> attachments_;
};

// Serves the requests of one custom scheme. Main thread only. The platform keeps each task alive
// until it has ended or been stopped; a handler that needs it longer holds its own reference.
class URLSchemeHandler {
 public:
  virtual ~URLSchemeHandler() = default;

  virtual void startURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) = 0;
  // The web view no longer wants the answer: nothing may be sent to task afterwards.
  virtual void stopURLSchemeTask(const std::shared_ptr<URLSchemeTask>& task) = 0;
};

}  // namespace tw
