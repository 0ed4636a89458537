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

// A data or download task of CurlURLSession. It keeps what the load receives (in memory, or in
// a temporary file for downloads) and ends exactly once: the first of finish() and cancel() wins
// and later results are dropped. Any thread; the completion runs on the session's queue.
class CurlURLSessionTask final : public URLSessionTask,
                                 public std::enable_shared_from_this<CurlURLSessionTask> {
 public:
  CurlURLSessionTask(uint64_t identifier, URLRequest request, std::weak_ptr<CurlURLSession> session,
                     URLSession::DataCompletion completion);
  CurlURLSessionTask(uint64_t identifier, URLRequest request, std::weak_ptr<CurlURLSession> session,
                     URLSession::DownloadCompletion completion);
  ~CurlURLSessionTask() override;

  void resume() override;
  void cancel() override;
  State state() const override;
  uint64_t taskIdentifier() const override { return identifier_; }
  const URLRequest& originalRequest() const override { return request_; }
  std::string taskDescription() const override;
  void setTaskDescription(std::string description) override;

  bool isDownload() const { return static_cast<bool>(downloadCompletion_); }

  // Keeps received body bytes; false when a download's file cannot be written.
  bool appendBody(std::string_view bytes);
  // Why the body could not be written (the system's words), or empty.
  std::string writeFailure() const;
  // Forgets the bytes received so far (a redirect's own body).
  void discardBody();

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

  const uint64_t identifier_;
  const URLRequest request_;
  const std::weak_ptr<CurlURLSession> session_;
  URLSession::DataCompletion dataCompletion_;
  URLSession::DownloadCompletion downloadCompletion_;

  mutable std::mutex mutex_;
  State state_ = State::Suspended;
  std::string description_;
  std::string body_;
  std::filesystem::path file_;
  std::unique_ptr<FILE, int (*)(FILE*)> stream_{nullptr, &fclose};
  bool writeFailed_ = false;
  int writeError_ = 0;  // errno of the first failed write
  std::optional<HTTPURLResponse> response_;
  std::optional<URLError> error_;
};

}  // namespace tw
