#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/URLSession.h"

namespace tw {

class CurlURLSession;

// A data, download or stream task of CurlURLSession. It keeps what the load receives (in memory up
// to a limit, or in a temporary file for downloads) or hands it on as it comes (streams), and ends
// exactly once: the first of finish() and cancel() wins and later results are dropped. Any thread;
// the handlers and the completion run on the session's queue.
class CurlURLSessionTask final : public URLSessionTask,
                                 public std::enable_shared_from_this<CurlURLSessionTask> {
 public:
  CurlURLSessionTask(uint64_t identifier, URLRequest request, std::weak_ptr<CurlURLSession> session,
                     URLSession::DataCompletion completion, int64_t bodyLimit);
  CurlURLSessionTask(uint64_t identifier, URLRequest request, std::weak_ptr<CurlURLSession> session,
                     URLSession::DownloadCompletion completion);
  CurlURLSessionTask(uint64_t identifier, URLRequest request, std::weak_ptr<CurlURLSession> session,
                     URLSession::StreamHandlers handlers);
  ~CurlURLSessionTask() override;

  void resume() override;
  void cancel() override;
  State state() const override;
  uint64_t taskIdentifier() const override { return identifier_; }
  const URLRequest& originalRequest() const override { return request_; }
  std::string taskDescription() const override;
  void setTaskDescription(std::string description) override;

  bool isDownload() const { return static_cast<bool>(downloadCompletion_); }

  // The final response's head, as soon as it is known (a stream hands it on at once). The error the
  // load must fail with when the task cannot take it (a data task's body announced too long).
  std::optional<URLError> receiveResponse(const HTTPURLResponse& response);
  // Keeps or hands on received body bytes; the error the load must fail with when they cannot be
  // taken (a download's file not written, a data task's body too long).
  std::optional<URLError> appendBody(std::string_view bytes);
  // Forgets the bytes received so far (a redirect's own body).
  void discardBody();
  // Whether a stream has handed anything on: the load can no longer start again.
  bool hasStreamed() const;

  // Marks the task ended with this outcome; false when it had already ended. The session then
  // calls deliver() on its queue.
  bool finish(std::optional<HTTPURLResponse> response, std::optional<URLError> error);
  bool isFinished() const;

  // Calls the completion with the recorded outcome, then removes a download's temporary file.
  void deliver();

  // Suspended -> Running; false when the task was not suspended.
  bool markRunning();

 private:
  bool openDownloadFileLocked();
  bool isStream() const { return static_cast<bool>(streamHandlers_.completion); }
  // Hands the head and the bytes waiting for it on to the stream's handlers. Under mutex_.
  void streamHeadLocked(const HTTPURLResponse& response);
  void postLocked(std::function<void()> job);

  const uint64_t identifier_;
  const URLRequest request_;
  const std::weak_ptr<CurlURLSession> session_;
  URLSession::DataCompletion dataCompletion_;
  URLSession::DownloadCompletion downloadCompletion_;
  URLSession::StreamHandlers streamHandlers_;
  const int64_t bodyLimit_ = -1;  // data tasks only

  mutable std::mutex mutex_;
  State state_ = State::Suspended;
  std::string description_;
  std::string body_;
  std::filesystem::path file_;
  std::unique_ptr<FILE, int (*)(FILE*)> stream_{nullptr, &fclose};
  bool writeFailed_ = false;
  int writeError_ = 0;  // errno of the first failed write
  bool headStreamed_ = false;
  std::optional<HTTPURLResponse> response_;
  std::optional<URLError> error_;
};

}  // namespace tw
