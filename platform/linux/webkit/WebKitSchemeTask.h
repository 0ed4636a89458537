#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>

#include "platform/container/URLSchemeTask.h"
#include "platform/linux/webkit/SchemeResponsePipe.h"

namespace tw {

// A custom-scheme request of WebKit as a URLSchemeTask. WebKit must see exactly one finish or
// error per request: the task keeps its state and turns every later call into nothing. Once the
// head is known the answer is streamed, so that WebKit giving up the load reaches the handler as
// a stop. Main thread only.
class WebKitSchemeTask final : public URLSchemeTask, public std::enable_shared_from_this<WebKitSchemeTask> {
 public:
  // Called once when the web view gave the task up before its end.
  using StopHandler = std::function<void(const std::shared_ptr<WebKitSchemeTask>& task)>;
  // Called once when the task has ended one way or the other.
  using EndHandler = std::function<void(WebKitSchemeTask* task)>;

  // backlog: the view's, which a streamed body's reads wait for (null: none).
  explicit WebKitSchemeTask(WebKitURISchemeRequest* request,
                            std::shared_ptr<WebKitSchemeBacklog> backlog = nullptr);
  ~WebKitSchemeTask() override;
  WebKitSchemeTask(const WebKitSchemeTask&) = delete;
  WebKitSchemeTask& operator=(const WebKitSchemeTask&) = delete;

  void setStopHandler(StopHandler handler) { stopHandler_ = std::move(handler); }
  void setEndHandler(EndHandler handler) { endHandler_ = std::move(handler); }

  const URLRequest& request() const override { return request_; }
  void didReceiveResponse(const HTTPURLResponse& response) override;
  void didReceiveCompleteResponse(const HTTPURLResponse& response, std::string body) override;
  void didReceiveData(std::string_view data) override;
  void didFinish() override;
  void didFailWithError(const URLError& error) override;
  // WebKit reads a streamed body at its own pace; every read is reported.
  bool reportsBodyReads() const override { return true; }

  bool isStopped() const { return state_ == State::Stopped; }

 private:
  enum class State { Waiting, Streaming, Ended, Stopped };

  // Hands WebKit the response head with stream as its body.
  void finishWithResponse(const HTTPURLResponse& response, GInputStream* stream, int64_t length);
  void end(State state);
  void onPipeStopped();

  WebKitURISchemeRequest* schemeRequest_;
  URLRequest request_;
  State state_ = State::Waiting;
  std::shared_ptr<WebKitSchemeBacklog> backlog_;
  std::shared_ptr<SchemeResponsePipe> pipe_;
  StopHandler stopHandler_;
  EndHandler endHandler_;
};

}  // namespace tw
