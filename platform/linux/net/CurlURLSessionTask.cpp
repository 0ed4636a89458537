#include "platform/linux/net/CurlURLSessionTask.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/net/CurlURLSession.h"

namespace tw {

CurlURLSessionTask::CurlURLSessionTask(uint64_t identifier, URLRequest request,
                                       std::weak_ptr<CurlURLSession> session,
                                       URLSession::DataCompletion completion)
    : identifier_(identifier),
      request_(std::move(request)),
      session_(std::move(session)),
      dataCompletion_(std::move(completion)) {}

CurlURLSessionTask::CurlURLSessionTask(uint64_t identifier, URLRequest request,
                                       std::weak_ptr<CurlURLSession> session,
                                       URLSession::DownloadCompletion completion)
    : identifier_(identifier),
      request_(std::move(request)),
      session_(std::move(session)),
      downloadCompletion_(std::move(completion)) {}

CurlURLSessionTask::~CurlURLSessionTask() {
  stream_.reset();
  if (!file_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
}

void CurlURLSessionTask::resume() {
  if (auto session = session_.lock()) {
    session->resumeTask(shared_from_this());
  } else if (finish(std::nullopt, URLError::make(URLError::Cancelled, "The session is gone"))) {
    // Nobody is left to run the completion on: drop it.
  }
}

void CurlURLSessionTask::cancel() {
  if (isFinished()) return;
  if (auto session = session_.lock()) {
    session->cancelTask(shared_from_this());
  } else {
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
  if (state_ != State::Suspended) return false;
  state_ = State::Running;
  return true;
}

bool CurlURLSessionTask::openDownloadFileLocked() {
  if (stream_) return true;
  std::error_code error;
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) folder = "/tmp";
  std::string pattern = (folder / "tidewell-download-XXXXXX").string();
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  stream_.reset(fdopen(fd, "wb"));
  if (!stream_) {
    ::close(fd);
    ::unlink(pattern.c_str());
    return false;
  }
  file_ = pattern;
  return true;
}

bool CurlURLSessionTask::appendBody(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (state_ == State::Completed) return false;
  if (!isDownload()) {
    body_.append(bytes);
    return true;
  }
  if (writeFailed_ || !openDownloadFileLocked() ||
      fwrite(bytes.data(), 1, bytes.size(), stream_.get()) != bytes.size()) {
    if (!writeFailed_) writeError_ = errno;
    writeFailed_ = true;
    return false;
  }
  return true;
}

std::string CurlURLSessionTask::writeFailure() const {
  std::lock_guard lock(mutex_);
  return writeError_ != 0 ? std::strerror(writeError_) : std::string();
}

void CurlURLSessionTask::discardBody() {
  std::lock_guard lock(mutex_);
  body_.clear();
  if (stream_) {
    fflush(stream_.get());
    if (ftruncate(fileno(stream_.get()), 0) != 0 || fseek(stream_.get(), 0, SEEK_SET) != 0)
      writeFailed_ = true;
  }
}

bool CurlURLSessionTask::finish(std::optional<HTTPURLResponse> response, std::optional<URLError> error) {
  std::lock_guard lock(mutex_);
  if (state_ == State::Completed) return false;
  state_ = State::Completed;
  if (!error && isDownload()) {
    // A body that never arrived still gets an (empty) file; a file that could not be written is
    // a failure, never a silently short download.
    if (!openDownloadFileLocked() || writeFailed_ || fflush(stream_.get()) != 0) {
      // The system's reason ("No space left on device") says what the user can do about it.
      if (!writeFailed_) writeError_ = errno;
      std::string text = "Cannot write the downloaded data to a temporary file";
      if (writeError_ != 0) text += std::string(": ") + std::strerror(writeError_);
      error = URLError::make(URLError::CannotWriteToFile, text);
    }
  }
  if (error) {
    response.reset();
    body_.clear();
  }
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
    response = response_;
    error = error_;
    body = std::move(body_);
    stream_.reset();
    if (!error) file = file_;
  }
  if (dataCompletion_) {
    auto completion = std::move(dataCompletion_);
    completion(std::move(body), std::move(response), std::move(error));
  } else if (downloadCompletion_) {
    auto completion = std::move(downloadCompletion_);
    completion(file, std::move(response), std::move(error));
  }
  std::lock_guard lock(mutex_);
  if (!file_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
    file_.clear();
  }
}

}  // namespace tw
