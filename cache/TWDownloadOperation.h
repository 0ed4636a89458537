#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "platform/OperationQueue.h"
#include "platform/net/HTTPHeaders.h"
#include "platform/net/URLSession.h"

namespace tw {

// One queued download of a frame. It holds a slot of its queue from its start until its transfer
// has ended and its completion handler has returned, so the queue's width bounds the transfers
// in flight. It is asynchronous: no queue thread waits for the transfer, and the session's thread
// that ran the completion starts the next download in line.
class TWDownloadOperation final : public Operation, public std::enable_shared_from_this<TWDownloadOperation> {
 public:
  enum class State : int64_t { Ready = 0, Executing = 1, Finished = 2 };

  TWDownloadOperation(std::shared_ptr<URLSession> session, std::string url, HTTPHeaders headersDictionary,
                      URLSession::DownloadOptions options, URLSession::DownloadCompletion completionHandler);

  // Starts the GET of url with the headers; the job finishes once the completion has returned.
  // A job cancelled before it starts finishes at once without calling the completion.
  void main() override;
  bool isAsynchronous() const override { return true; }

  // Marks the job cancelled and cancels its transfer, whose completion then receives
  // URLError::Cancelled. Any thread.
  void cancelTransfer();

  State state() const;
  const std::string& url() const { return url_; }

 private:
  void setState(State state);

  std::shared_ptr<URLSession> session_;
  std::string url_;
  HTTPHeaders headersDictionary_;
  URLSession::DownloadOptions options_;
  URLSession::DownloadCompletion completionHandler_;

  mutable Mutex mutex_;
  std::shared_ptr<URLSessionTask> downloadTask_ TW_GUARDED_BY(mutex_);
  State state_ TW_GUARDED_BY(mutex_) = State::Ready;
};

}  // namespace tw
