/*
 * Saves one answer of the app's own scheme to a file, fed through the URLSchemeTask callbacks once
 * start hands the task to the handler. state_ moves from Waiting to Receiving to Ended: a 2xx
 * response opens the temporary file, each piece of data is appended to it, and the finish closes
 * it and renames it over the destination. Every callback checks state_, and every unsuccessful end
 * removes the temporary file.
 */
#include "platform/container/SchemeDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/container/DownloadFileName.h"

namespace tw {

std::shared_ptr<SchemeDownload> SchemeDownload::start(std::string url, std::filesystem::path destination,
                                                      std::shared_ptr<URLSchemeHandler> handler,
                                                      Events events) {
  // Built with new because the constructor is private. It must be owned by a shared_ptr before the
  // handler sees it, since cancel and fail call shared_from_this.
  std::shared_ptr<SchemeDownload> download(
      new SchemeDownload(std::move(url), std::move(destination), std::move(handler), std::move(events)));
  download->handler_->startURLSchemeTask(download);
  return download;
}

SchemeDownload::SchemeDownload(std::string url, std::filesystem::path destination,
                               std::shared_ptr<URLSchemeHandler> handler, Events events)
    : destination_(std::move(destination)), handler_(std::move(handler)), events_(std::move(events)) {
  request_.url = std::move(url);
  request_.method = "GET";
}

SchemeDownload::~SchemeDownload() { discardTemporary(); }

void SchemeDownload::cancel() {
  if (state_ == State::Ended) return;
  // Marked ended first, so any later callback from the handler is ignored and no event follows.
  state_ = State::Ended;
  discardTemporary();
  handler_->stopURLSchemeTask(shared_from_this());
}

void SchemeDownload::didReceiveResponse(const HTTPURLResponse& response) {
  if (state_ != State::Waiting) return;
  if (response.statusCode < 200 || response.statusCode > 299) {
    fail("the app answered " + std::to_string(response.statusCode), true);
    return;
  }
  auto temporary =
      DownloadFileName::reserve(destination_.parent_path(), destination_.filename().string() + ".part");
  if (temporary.isOk()) {
    temporary_ = std::move(temporary).value();
    // O_NOFOLLOW: what was just made is written, not whatever a link put in its place meanwhile.
    descriptor_ = ::open(temporary_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  }
  // descriptor_ is still -1 when no name could be reserved, so one check covers both failures; the
  // message comes from whichever step failed.
  if (descriptor_ < 0) {
    fail(temporary.isOk() ? "cannot write " + temporary_.string() + ": " + std::strerror(errno)
                          : temporary.status().message(),
         true);
    return;
  }
  state_ = State::Receiving;
  if (events_.started) {
    // A negative expected length means the size is unknown: -1 gives nullopt, 5000 gives 5000.
    events_.started(response.expectedContentLength >= 0
                        ? std::optional<uint64_t>(static_cast<uint64_t>(response.expectedContentLength))
                        : std::nullopt);
  }
}

void SchemeDownload::didReceiveData(std::string_view data) {
  if (state_ != State::Receiving) return;
  // write may take only part of the data: with 10 bytes handed and 4 written, the loop drops those
  // 4 and writes the other 6.
  while (!data.empty()) {
    const ssize_t written = ::write(descriptor_, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + temporary_.string() + ": " + std::strerror(errno), true);
      return;
    }
    data.remove_prefix(static_cast<size_t>(written));
    received_ += static_cast<uint64_t>(written);
  }
  if (events_.progressed) events_.progressed(received_);
}

void SchemeDownload::didFinish() {
  // A finish with no response means there was no answer; the fetch is over already, so it is not
  // stopped.
  if (state_ == State::Waiting) {
    fail("the app gave no answer", false);
    return;
  }
  if (state_ != State::Receiving) return;
  const bool closed = ::close(std::exchange(descriptor_, -1)) == 0;
  // A failed close counts as a failed save, just as a failed rename does.
  if (!closed || ::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    fail("cannot save " + destination_.string() + ": " + std::strerror(errno), false);
    return;
  }
  // Cleared so that discardTemporary, which the destructor runs, removes nothing at the old path.
  temporary_.clear();
  state_ = State::Ended;
  if (events_.finished) events_.finished(received_);
}

void SchemeDownload::didFailWithError(const URLError& error) {
  if (state_ == State::Ended) return;
  fail(error.description, false);
}

void SchemeDownload::fail(const std::string& reason, bool stopFetch) {
  // Set first, so any call that the handler or the failed event makes back into this task finds it
  // ended and is ignored.
  state_ = State::Ended;
  discardTemporary();
  // Whatever the handler would still send is of no use now.
  if (stopFetch) handler_->stopURLSchemeTask(shared_from_this());
  if (events_.failed) events_.failed(reason);
}

void SchemeDownload::discardTemporary() {
  if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
  if (!temporary_.empty()) {
    std::error_code error;
    // The error_code form reports failure instead of throwing, since this also runs from the
    // destructor.
    std::filesystem::remove(temporary_, error);
    temporary_.clear();
  }
}

}  // namespace tw
