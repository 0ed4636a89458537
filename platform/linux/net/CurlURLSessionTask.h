#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/URLSession.h"

namespace tw {

class CurlURLSession;
class SerialQueue;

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
                     URLSession::DownloadOptions options, URLSession::DownloadCompletion completion);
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
  void didReadStreamedBytes(size_t count) override;

  bool isDownload() const { return static_cast<bool>(downloadCompletion_); }

  // The final response's head, as soon as it is known (a stream hands it on at once). The error the
  // load must fail with when the task cannot take it (a data task's body announced too long).
  std::optional<URLError> receiveResponse(const HTTPURLResponse& response);
  // Keeps or hands on received body bytes; the error the load must fail with when they cannot be
  // taken (a download's file not written, a data task's body too long).
  std::optional<URLError> appendBody(std::string_view bytes);
  // Whether a stream's reader has more than its limit of bytes unread: the load is to stop
  // receiving until the reader catches up (the session is then asked to resume it).
  bool shouldPauseReceiving();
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
  // Has deliver() and then afterwards run on the session's queue, after every stream event handed
  // on before it.
  void queueDelivery(SerialQueue& queue, std::function<void()> afterwards);

  // Suspended -> Running; false when the task was not suspended.
  bool markRunning();

 private:
  bool openDownloadFileLocked();
  // True when the file is closed without an error (or was never open).
  bool closeDownloadFileLocked();
  // Writes bytes to the download's file and shows them to the options' observer.
  bool writeDownloadLocked(std::string_view bytes);
  bool isStream() const { return static_cast<bool>(streamHandlers_.completion); }
  // Hands the head and the bytes waiting for it on to the stream's handlers. Under mutex_.
  void streamHeadLocked(const HTTPURLResponse& response);
  // Queues a stream event for the session's queue. Events wait in streamEvents_ and one queued job
  // runs all that wait when it comes, so an answer that arrives whole (a URL protocol answering at
  // once) reaches the handlers in one turn of the queue. Under mutex_.
  void postLocked(std::function<void()> job);
  void enqueueStreamEventLocked(SerialQueue& queue, std::function<void()> job);
  void runStreamEvents();

  const uint64_t identifier_;
  const URLRequest request_;
  const std::weak_ptr<CurlURLSession> session_;
  URLSession::DataCompletion dataCompletion_;
  URLSession::DownloadCompletion downloadCompletion_;
  const URLSession::DownloadOptions downloadOptions_;
  URLSession::StreamHandlers streamHandlers_;
  const int64_t bodyLimit_ = -1;     // data tasks only
  const size_t maxUnreadBytes_ = 0;  // streams only

  mutable std::mutex mutex_;
  State state_ = State::Suspended;
  std::string description_;
  std::string body_;
  std::filesystem::path file_;
  int fd_ = -1;  // file_ while it is written
  bool writeFailed_ = false;
  int writeError_ = 0;  // errno of the first failed write
  bool headStreamed_ = false;
  std::optional<HTTPURLResponse> response_;
  std::optional<URLError> error_;
  std::vector<std::function<void()>> streamEvents_;
  size_t unreadBytes_ = 0;        // streams: handed on, not yet taken by the reader
  bool receivingPaused_ = false;  // streams: the load waits for the reader
};

}  // namespace tw
