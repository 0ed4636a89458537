#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/URLError.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionConfiguration.h"

namespace tw {

class SerialQueue;

// One load of a session. Tasks start suspended; resume() starts them. cancel() ends a task with
// URLError::Cancelled unless it already completed. Any thread.
class URLSessionTask {
 public:
  enum class State { Suspended, Running, Canceling, Completed };

  virtual ~URLSessionTask() = default;

  virtual void resume() = 0;
  virtual void cancel() = 0;
  virtual State state() const = 0;
  virtual uint64_t taskIdentifier() const = 0;
  virtual const URLRequest& originalRequest() const = 0;

  virtual std::string taskDescription() const = 0;
  virtual void setTaskDescription(std::string description) = 0;

  // A stream task's reader has taken count more of the bytes its data handler was given (see
  // StreamHandlers::maxUnreadBytes). Does nothing for other tasks.
  virtual void didReadStreamedBytes(size_t count) = 0;
};

// A URL session on libcurl's multi interface with one worker thread. Completions run on the
// session's own serial queue (its "delegate queue"), never on the caller's thread.
class URLSession {
 public:
  // body/response are empty/absent when error is set. An HTTP error status is not an error. The
  // body is kept in memory up to the configuration's maximumDataTaskBodySize: a longer one fails
  // the task with URLError::DataLengthExceedsMaximum (large bodies go to download or stream tasks).
  using DataCompletion = std::function<void(std::string body, std::optional<HTTPURLResponse> response,
                                            std::optional<URLError> error)>;
  // location is a temporary file holding the body; it is deleted when the completion returns,
  // so move it away to keep it.
  using DownloadCompletion =
      std::function<void(const std::filesystem::path& location, std::optional<HTTPURLResponse> response,
                         std::optional<URLError> error)>;

  // A load handed on as it arrives, on the session's queue: response once, the body in pieces as
  // they come, then completion once (error absent when the whole body arrived). No data comes
  // before the response; nothing follows the completion. On error the response may have come or
  // not; after a cancel nothing but the completion comes.
  struct StreamHandlers {
    std::function<void(const HTTPURLResponse& response)> response;
    std::function<void(std::string_view data)> data;
    std::function<void(std::optional<URLError> error)> completion;
    // Flow control for a reader slower than the network. Above 0, the bytes data was given count
    // as unread until the reader says it took them (URLSessionTask::didReadStreamedBytes): while
    // more than this many are unread, a load from the network stops receiving (its time without
    // progress does not run meanwhile) and goes on once at most half of them are. 0: no limit.
    size_t maxUnreadBytes = 0;
  };

  // Where a download task keeps the body, and who sees it on the way.
  struct DownloadOptions {
    // The folder the temporary file is made in; the system's temporary folder when empty. A file
    // received in the folder it is going to can be put in place with one rename.
    std::filesystem::path directory;
    // Sees the body as it is written to the file, piece by piece in order, on the session's
    // worker thread (keep it quick: transfers wait for it). discardBody says that the pieces seen
    // so far are no part of the body (a redirect's own body, a retried attempt): the body starts
    // again with the next piece. Both are done before the completion runs.
    std::function<void(std::string_view bytes)> observeBody;
    std::function<void()> discardBody;
  };

  virtual ~URLSession() = default;

  static std::shared_ptr<URLSession> create(URLSessionConfiguration configuration);

  virtual std::shared_ptr<URLSessionTask> dataTask(URLRequest request, DataCompletion completion) = 0;
  virtual std::shared_ptr<URLSessionTask> downloadTask(URLRequest request, DownloadOptions options,
                                                       DownloadCompletion completion) = 0;
  std::shared_ptr<URLSessionTask> downloadTask(URLRequest request, DownloadCompletion completion) {
    return downloadTask(std::move(request), DownloadOptions{}, std::move(completion));
  }
  // Keeps nothing of the body: for answers of any size that someone reads as they arrive.
  virtual std::shared_ptr<URLSessionTask> streamTask(URLRequest request, StreamHandlers handlers) = 0;

  // The tasks neither completed nor cancelled.
  virtual std::vector<std::shared_ptr<URLSessionTask>> allTasks() const = 0;

  // Cancels every task; the session takes no more.
  virtual void invalidateAndCancel() = 0;

  virtual const URLSessionConfiguration& configuration() const = 0;
  virtual SerialQueue& delegateQueue() = 0;
};

}  // namespace tw
