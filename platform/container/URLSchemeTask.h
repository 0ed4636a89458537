#pragma once

#include <cstddef>
#include <functional>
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

  // Flow control. A task whose web view reads the body at its own pace reports how much it has
  // read: the body read handler runs (main thread) with the count of bytes each time the web view
  // has taken part of what didReceiveData gave, so that a handler can hold the rest back while
  // much is waiting. A task that does not report reads takes each piece as it is handed over.
  using BodyReadHandler = std::function<void(size_t count)>;
  virtual bool reportsBodyReads() const { return false; }
  void setBodyReadHandler(BodyReadHandler handler) { bodyReadHandler_ = std::move(handler); }

  // Values a handler attaches to the task; they live exactly as long as the task.
  void setAttachment(const std::string& key, std::shared_ptr<void> value) {
    attachments_[key] = std::move(value);
  }
  std::shared_ptr<void> attachment(const std::string& key) const {
    auto it = attachments_.find(key);
    return it == attachments_.end() ? nullptr : it->second;
  }

 protected:
  // Reports that the web view has read count more bytes of the body.
  void bodyWasRead(size_t count) const {
    if (bodyReadHandler_) bodyReadHandler_(count);
  }

 private:
  std::map<std::string, std::shared_ptr<void>> attachments_;
  BodyReadHandler bodyReadHandler_;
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
