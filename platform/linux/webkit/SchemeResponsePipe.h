#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tw {

class WebKitSchemeBacklog;

// The body of a custom-scheme answer, streamed to WebKit while it arrives. WebKit reads the
// GInputStream made by createStream(); writes here complete its pending read. WebKit never says
// that it dropped a request, but it cancels the reads of a load the page gave up and drops the
// stream unread: both count as a stop, reported once through the stop handler unless the reader
// already reached the end. The pipe keeps whatever it is given until WebKit reads it: the writer
// learns what was read through the read handler and holds the rest back. A read waits, too, while
// the backlog of what WebKit still has to pass on to the web process is full. Main thread only.
class SchemeResponsePipe : public std::enable_shared_from_this<SchemeResponsePipe> {
  struct PassKey {};

 public:
  using StopHandler = std::function<void()>;
  // Runs with the count of bytes each read took.
  using ReadHandler = std::function<void(size_t count)>;

  // backlog may be null: reads are then answered as soon as there is something to give.
  static std::shared_ptr<SchemeResponsePipe> create(std::shared_ptr<WebKitSchemeBacklog> backlog = nullptr);
  ~SchemeResponsePipe();
  SchemeResponsePipe(const SchemeResponsePipe&) = delete;
  SchemeResponsePipe& operator=(const SchemeResponsePipe&) = delete;

  // A new stream reading this pipe; the caller owns the returned reference.
  GInputStream* createStream();

  void setStopHandler(StopHandler handler) { stopHandler_ = std::move(handler); }
  void setReadHandler(ReadHandler handler) { readHandler_ = std::move(handler); }

  void append(std::string_view data);
  void finish();
  void fail(GQuark domain, int code, const std::string& message);

  bool isStopped() const { return stopped_; }

  // Called by the stream.
  void read(GTask* task, void* buffer, size_t count, GCancellable* cancellable);
  void streamFinalized();

  SchemeResponsePipe(PassKey, std::shared_ptr<WebKitSchemeBacklog> backlog) : backlog_(std::move(backlog)) {}

 private:
  void completePendingRead();
  bool answer(GTask* task, void* buffer, size_t count);
  void stop();
  void disconnectCancellable();

  std::deque<std::string> chunks_;
  size_t offset_ = 0;  // into chunks_.front()
  bool finished_ = false;
  bool readToEnd_ = false;
  bool stopped_ = false;
  GError* error_ = nullptr;

  GTask* pendingTask_ = nullptr;
  void* pendingBuffer_ = nullptr;
  size_t pendingCount_ = 0;
  GCancellable* pendingCancellable_ = nullptr;
  gulong cancelHandler_ = 0;

  StopHandler stopHandler_;
  ReadHandler readHandler_;
  std::shared_ptr<WebKitSchemeBacklog> backlog_;
  bool waitingForRoom_ = false;
};

}  // namespace tw
