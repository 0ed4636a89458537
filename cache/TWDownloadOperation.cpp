/*
 * Runs one GET as an asynchronous queue job: main builds the request from the stored URL and
 * headers and hands the stored completion to a session download task. The task is kept under the
 * mutex so that cancelTransfer can reach it from any thread. The job becomes Finished only after
 * the completion handler has returned, or at once when it is cancelled, or has no session, before
 * it starts.
 */
#include "cache/TWDownloadOperation.h"

namespace tw {

TWDownloadOperation::TWDownloadOperation(std::shared_ptr<URLSession> session, std::string url,
                                         HTTPHeaders headersDictionary, URLSession::DownloadOptions options,
                                         URLSession::DownloadCompletion completionHandler)
    : session_(std::move(session)),
      url_(std::move(url)),
      headersDictionary_(std::move(headersDictionary)),
      options_(std::move(options)),
      completionHandler_(std::move(completionHandler)) {}

void TWDownloadOperation::main() {
  // A job cancelled before it starts, or without a session, finishes without ever calling the
  // completion.
  if (isCancelled() || !session_) {
    setState(State::Finished);
    finish();
    return;
  }
  setState(State::Executing);

  URLRequest request;
  request.url = url_;
  request.method = "GET";
  for (const auto& [name, value] : headersDictionary_) request.headers[name] = value;

  // The queue holds the job until it finishes, so the completion finds it alive.
  std::weak_ptr<TWDownloadOperation> weakSelf = weak_from_this();
  // The handler is copied into the closure, so it still runs when the job is already gone; only
  // the state change needs the job.
  URLSession::DownloadCompletion handler = completionHandler_;
  auto task = session_->downloadTask(
      std::move(request), options_,
      [weakSelf, handler](const std::filesystem::path& location, std::optional<HTTPURLResponse> response,
                          std::optional<URLError> error) {
        if (handler) handler(location, std::move(response), std::move(error));
        if (auto self = weakSelf.lock()) {
          {
            MutexLock lock(self->mutex_);
            // With the task dropped, a later cancelTransfer finds nothing to cancel.
            self->downloadTask_.reset();
          }
          // Finished comes only after the handler has returned, so the job holds its queue slot
          // through the handler.
          self->setState(State::Finished);
          self->finish();
        }
      });
  {
    MutexLock lock(mutex_);
    downloadTask_ = task;
  }
  task->resume();
  // A cancel that raced with the task's creation did not see it.
  if (isCancelled()) task->cancel();
}

void TWDownloadOperation::cancelTransfer() {
  cancel();
  std::shared_ptr<URLSessionTask> task;
  {
    MutexLock lock(mutex_);
    // The task is copied out under the lock and cancelled outside it; the completion the cancel
    // leads to locks mutex_ too.
    task = downloadTask_;
  }
  if (task) task->cancel();
}

TWDownloadOperation::State TWDownloadOperation::state() const {
  MutexLock lock(mutex_);
  return state_;
}

void TWDownloadOperation::setState(State state) {
  MutexLock lock(mutex_);
  state_ = state;
}

}  // namespace tw
