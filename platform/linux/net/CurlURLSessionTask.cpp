/*
 * Holds one load's task state and turns the load's events into a single delivered outcome. The
 * session or a URL protocol load feeds receiveResponse() and appendBody(), which keep a data
 * task's body in body_, write a download into a temporary file, or queue a stream's head and
 * pieces as events; each may return the error the load must fail with. finish() records the
 * outcome once under mutex_. queueDelivery() then has deliver() hand that outcome to the
 * completion on the session's queue, outside the lock.
 */
#include "platform/linux/net/CurlURLSessionTask.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/SerialQueue.h"
#include "platform/UnfinishedFile.h"
#include "platform/linux/net/CurlURLSession.h"

namespace tw {

// A data task: every limit check needs bodyLimit_ >= 0, so a negative bodyLimit keeps the whole
// body in memory.
CurlURLSessionTask::CurlURLSessionTask(uint64_t identifier, URLRequest request,
                                       std::weak_ptr<CurlURLSession> session,
                                       URLSession::DataCompletion completion, int64_t bodyLimit)
    : identifier_(identifier),
      request_(std::move(request)),
      session_(std::move(session)),
      dataCompletion_(std::move(completion)),
      bodyLimit_(bodyLimit) {}

// A download task: isDownload() tests downloadCompletion_, so an empty completion makes this task
// neither a download nor a stream.
CurlURLSessionTask::CurlURLSessionTask(uint64_t identifier, URLRequest request,
                                       std::weak_ptr<CurlURLSession> session,
                                       URLSession::DownloadOptions options,
                                       URLSession::DownloadCompletion completion)
    : identifier_(identifier),
      request_(std::move(request)),
      session_(std::move(session)),
      downloadCompletion_(std::move(completion)),
      downloadOptions_(std::move(options)) {}

// A stream task: isStream() tests streamHandlers_.completion, which the defaults below make
// non-empty, so this task is always treated as a stream.
CurlURLSessionTask::CurlURLSessionTask(uint64_t identifier, URLRequest request,
                                       std::weak_ptr<CurlURLSession> session,
                                       URLSession::StreamHandlers handlers)
    : identifier_(identifier),
      request_(std::move(request)),
      session_(std::move(session)),
      streamHandlers_(std::move(handlers)) {
  // Every handler is called: missing ones do nothing.
  if (!streamHandlers_.response) streamHandlers_.response = [](const HTTPURLResponse&) {};
  if (!streamHandlers_.data) streamHandlers_.data = [](std::string_view) {};
  if (!streamHandlers_.completion) streamHandlers_.completion = [](std::optional<URLError>) {};
}

// Closes a still-open download file and removes a temporary file that deliver() did not remove,
// such as that of a task that never delivered.
CurlURLSessionTask::~CurlURLSessionTask() {
  closeDownloadFileLocked();
  if (!file_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
}

void CurlURLSessionTask::resume() {
  // Starting is the session's job; with the session gone the task ends as cancelled at once, and
  // nothing queues its delivery.
  if (auto session = session_.lock()) {
    session->resumeTask(shared_from_this());
  } else if (finish(std::nullopt, URLError::make(URLError::Cancelled, "The session is gone"))) {
    // Nobody is left to run the completion on: drop it.
  }
}

void CurlURLSessionTask::cancel() {
  // An ended task stays ended: cancel after finish does nothing, in line with finish()'s
  // first-wins rule.
  if (isFinished()) return;
  if (auto session = session_.lock()) {
    session->cancelTask(shared_from_this());
  } else {
    // Without a session there is no queue to deliver on; the outcome is only recorded.
    finish(std::nullopt, URLError::make(URLError::Cancelled, "cancelled"));
  }
}

URLSessionTask::State CurlURLSessionTask::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::string CurlURLSessionTask::taskDescription() const {
  std::lock_guard lock(mutex_);
  return description_;
}

void CurlURLSessionTask::setTaskDescription(std::string description) {
  std::lock_guard lock(mutex_);
  description_ = std::move(description);
}

bool CurlURLSessionTask::markRunning() {
  std::lock_guard lock(mutex_);
  // Only Suspended moves on; a Running or Completed task reports false, so the caller can tell a
  // repeated start.
  if (state_ != State::Suspended) return false;
  state_ = State::Running;
  return true;
}

bool CurlURLSessionTask::openDownloadFileLocked() {
  // Opened lazily on the first body bytes, or in finish() for a body that never came. A path
  // without an open descriptor means the file was already closed, and it is not reopened, so later
  // writes fail.
  if (fd_ >= 0) return true;
  if (!file_.empty()) return false;  // written and closed already
  std::filesystem::path folder = downloadOptions_.directory;
  if (folder.empty()) {
    std::error_code error;
    folder = std::filesystem::temp_directory_path(error);
    // No usable temporary directory is reported: /tmp is tried instead.
    if (error) folder = "/tmp";
  }
  std::string pattern = (folder / (std::string(kDownloadTemporaryFilePrefix) + "XXXXXX")).string();
  // mkostemp replaces the six X's in pattern with a unique suffix and creates the file
  // exclusively; O_CLOEXEC keeps the descriptor out of programs started by exec.
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  fd_ = fd;
  file_ = pattern;
  return true;
}

bool CurlURLSessionTask::closeDownloadFileLocked() {
  // fd_ is reset to -1 even when close fails, so a descriptor is never closed twice.
  if (fd_ < 0) return true;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  return closed;
}

bool CurlURLSessionTask::writeDownloadLocked(std::string_view bytes) {
  // Once a write has failed, every later piece is refused, so the file never has a gap in the
  // middle.
  if (writeFailed_ || !openDownloadFileLocked()) return false;
  // Each piece goes straight to the file: no buffer of our own to copy it through.
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, and the loop goes on with the rest. Example: 10000
    // bytes taken as 8192 and then 1808 call observeBody twice, each time with exactly what
    // reached the file.
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal interrupted the call before anything was written: try again.
      if (errno == EINTR) continue;
      return false;
    }
    if (downloadOptions_.observeBody)
      downloadOptions_.observeBody(bytes.substr(0, static_cast<size_t>(written)));
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

namespace {

URLError tooLong(int64_t limit) {
  return URLError::make(
      URLError::DataLengthExceedsMaximum,
      "The response body is longer than the " + std::to_string(limit) + " bytes a data task keeps in memory");
}

}  // namespace

void CurlURLSessionTask::postLocked(std::function<void()> job) {
  // With the session gone, the event is dropped.
  if (auto session = session_.lock()) enqueueStreamEventLocked(session->delegateQueue(), std::move(job));
}

void CurlURLSessionTask::enqueueStreamEventLocked(SerialQueue& queue, std::function<void()> job) {
  // Only the event that finds the list empty schedules a drain job; later ones join it. Example: a
  // head and two pieces posted before the queue runs make one job that calls all three handlers in
  // order.
  const bool first = streamEvents_.empty();
  streamEvents_.push_back(std::move(job));
  // The job holds the task, so the task lives until its events have run.
  if (first) queue.async([self = shared_from_this()] { self->runStreamEvents(); });
}

void CurlURLSessionTask::runStreamEvents() {
  std::vector<std::function<void()>> events;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock and run outside it, because a handler that calls back into the
    // task (state(), say) would otherwise block on mutex_. Events posted meanwhile find the list
    // empty and schedule a new drain job.
    events.swap(streamEvents_);
  }
  for (auto& event : events) event();
}

void CurlURLSessionTask::queueDelivery(SerialQueue& queue, std::function<void()> afterwards) {
  // The job holds the task, so the task lives until delivery has run.
  auto job = [self = shared_from_this(), afterwards = std::move(afterwards)] {
    self->deliver();
    if (afterwards) afterwards();
  };
  std::lock_guard lock(mutex_);
  if (isStream()) {
    // Behind the events still waiting, in the same turn of the queue.
    enqueueStreamEventLocked(queue, std::move(job));
  } else {
    // Data and download tasks have no queued events to wait behind.
    queue.async(std::move(job));
  }
}

void CurlURLSessionTask::streamHeadLocked(const HTTPURLResponse& response) {
  headStreamed_ = true;
  // Queued while the task is locked, so the head and the pieces keep their order on the queue.
  postLocked([self = shared_from_this(), response] { self->streamHandlers_.response(response); });
  // Bytes that came before the head were held in body_; they go out as one piece right after the
  // head.
  if (!body_.empty()) {
    postLocked([self = shared_from_this(), bytes = std::move(body_)] { self->streamHandlers_.data(bytes); });
    body_.clear();
  }
}

std::optional<URLError> CurlURLSessionTask::receiveResponse(const HTTPURLResponse& response) {
  std::lock_guard lock(mutex_);
  // A task that has ended takes no head, and the load is not failed for it.
  if (state_ == State::Completed) return std::nullopt;
  if (isStream()) {
    if (!headStreamed_) streamHeadLocked(response);
  } else if (dataCompletion_ && bodyLimit_ >= 0 && response.expectedContentLength > bodyLimit_) {
    return tooLong(bodyLimit_);
  }
  return std::nullopt;
}

std::optional<URLError> CurlURLSessionTask::appendBody(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (state_ == State::Completed) {
    // Once the task has ended, by cancel or finish, the load is told to stop.
    return URLError::make(URLError::Cancelled, "The task has ended");
  }
  if (isStream()) {
    if (!headStreamed_) {
      body_.append(bytes);  // the head comes first: the bytes wait for it
    } else if (!bytes.empty()) {
      postLocked(
          [self = shared_from_this(), piece = std::string(bytes)] { self->streamHandlers_.data(piece); });
    }
    return std::nullopt;
  }
  if (!isDownload()) {
    // The limit counts the whole body: with a limit of 1000 and 900 bytes kept, 200 more make 1100
    // and fail, leaving body_ at 900.
    if (bodyLimit_ >= 0 && static_cast<int64_t>(body_.size() + bytes.size()) > bodyLimit_) {
      return tooLong(bodyLimit_);
    }
    body_.append(bytes);
    return std::nullopt;
  }
  if (!writeDownloadLocked(bytes)) {
    // Only the first failure's errno is kept. A later call fails in writeDownloadLocked without a
    // system call, so errno then says nothing about the file.
    if (!writeFailed_) writeError_ = errno;
    writeFailed_ = true;
    // The system's reason ("No space left on device") tells the user what to do about it.
    std::string text = "Cannot write the received data";
    if (writeError_ != 0) text += std::string(": ") + std::strerror(writeError_);
    return URLError::make(URLError::CannotWriteToFile, text);
  }
  return std::nullopt;
}

void CurlURLSessionTask::discardBody() {
  std::lock_guard lock(mutex_);
  body_.clear();
  if (fd_ >= 0) {
    // The download file is emptied and rewound, so the next body starts at offset 0. If that
    // fails, the file cannot be trusted to be right, and writeFailed_ makes finish() fail the
    // task.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) writeFailed_ = true;
  }
  if (isDownload() && downloadOptions_.discardBody) downloadOptions_.discardBody();
}

bool CurlURLSessionTask::hasStreamed() const {
  std::lock_guard lock(mutex_);
  return headStreamed_;
}

bool CurlURLSessionTask::finish(std::optional<HTTPURLResponse> response, std::optional<URLError> error) {
  std::lock_guard lock(mutex_);
  // The first outcome wins; a later finish() or cancel() changes nothing and reports false.
  if (state_ == State::Completed) return false;
  state_ = State::Completed;
  // The checks run in order: open (which creates an empty file when no byte came), an earlier
  // write failure, then close, so an error on close fails the download too.
  if (!error && isDownload()) {
    // A body that never arrived still gets an (empty) file; a file that could not be written is
    // a failure, never a silently short download.
    if (!openDownloadFileLocked() || writeFailed_ || !closeDownloadFileLocked()) {
      // The system's reason ("No space left on device") says what the user can do about it.
      if (!writeFailed_) writeError_ = errno;
      // Unless a write failed first, errno here comes from whichever of open or close failed.
      std::string text = "Cannot write the downloaded data to a temporary file";
      if (writeError_ != 0) text += std::string(": ") + std::strerror(writeError_);
      error = URLError::make(URLError::CannotWriteToFile, text);
    }
  }
  if (error) {
    // A failed task delivers neither response nor body; a stream's events that are already queued
    // are not withdrawn.
    response.reset();
    body_.clear();
  } else if (isStream() && !headStreamed_ && response) {
    streamHeadLocked(*response);  // a load that ended before any body byte
  }
  // Kept for deliver(), which runs later on the session's queue.
  response_ = std::move(response);
  error_ = std::move(error);
  return true;
}

bool CurlURLSessionTask::isFinished() const {
  std::lock_guard lock(mutex_);
  return state_ == State::Completed;
}

void CurlURLSessionTask::deliver() {
  std::optional<HTTPURLResponse> response;
  std::optional<URLError> error;
  std::string body;
  std::filesystem::path file;
  {
    std::lock_guard lock(mutex_);
    // The outcome is copied under the lock and the completion is called outside it, so the
    // completion may call back into the task.
    response = response_;
    error = error_;
    body = std::move(body_);
    closeDownloadFileLocked();
    // A failed download hands its completion an empty path.
    if (!error) file = file_;
  }
  if (isStream()) {
    // Each completion is moved out before it runs, so it is called at most once, and what it
    // captured is freed once it returns.
    auto handlers = std::move(streamHandlers_);
    handlers.completion(std::move(error));
  } else if (dataCompletion_) {
    auto completion = std::move(dataCompletion_);
    completion(std::move(body), std::move(response), std::move(error));
  } else if (downloadCompletion_) {
    auto completion = std::move(downloadCompletion_);
    completion(file, std::move(response), std::move(error));
  }
  std::lock_guard lock(mutex_);
  // The temporary file lives only for the completion call: a completion that wants to keep it must
  // move or copy it before returning.
  if (!file_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    file_.clear();
  }
}

}  // namespace tw
