/*
 * Turns bytes pushed in by a writer into a GInputStream subclass that WebKit reads only
 * asynchronously. The writer calls append any number of times, then finish or fail, and each call
 * tries to complete the one parked read. A read from the stream goes to read, which either answers
 * at once through answer or parks the task, buffer and count with a cancellation hook until later
 * data, the end, a stop or room in the backlog completes it. answer copies across chunk boundaries
 * and reports each count to the backlog and the read handler. The stream keeps the pipe alive
 * through a shared_ptr, and its finalize tells the pipe, which counts a stream dropped before the
 * end as a stop.
 */
#include "platform/linux/webkit/SchemeResponsePipe.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/RunLoop.h"
#include "platform/linux/webkit/WebKitSchemeBacklog.h"

namespace {

struct TwSchemeResponseStream {
  GInputStream parent;
  std::shared_ptr<tw::SchemeResponsePipe> pipe;  // constructed in place by the instance init
};

struct TwSchemeResponseStreamClass {
  GInputStreamClass parent;
};

GType tw_scheme_response_stream_get_type();

// GLib's type macros expand to C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
G_DEFINE_TYPE(TwSchemeResponseStream, tw_scheme_response_stream, G_TYPE_INPUT_STREAM)
#pragma GCC diagnostic pop

TwSchemeResponseStream* asResponseStream(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, tw_scheme_response_stream_get_type(), TwSchemeResponseStream);
}

void tw_scheme_response_stream_init(TwSchemeResponseStream* self) {
  // GObject hands the instance over as raw memory, so placement new is what makes this an empty
  // shared_ptr that createStream can later assign; responseStreamFinalize runs the matching
  // destructor.
  new (&self->pipe) std::shared_ptr<tw::SchemeResponsePipe>();
}

void responseStreamFinalize(GObject* object) {
  auto* self = asResponseStream(object);
  if (self->pipe) {
    // The pipe hears about the drop while this reference still holds it alive, so a stop handler
    // it runs here still finds the pipe.
    self->pipe->streamFinalized();
  }
  // Pairs with the placement new in init; dropping what may be the last reference destroys the
  // pipe, which unrefs any parked task and disconnects its cancellable.
  self->pipe.~shared_ptr();
  G_OBJECT_CLASS(tw_scheme_response_stream_parent_class)->finalize(object);
}

// WebKit only reads asynchronously; a blocking read would stall the main loop, so it is refused.
gssize responseStreamRead(GInputStream*, void*, gsize, GCancellable*, GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "synchronous reads are not supported");
  return -1;
}

void responseStreamReadAsync(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                             GAsyncReadyCallback callback, gpointer userData) {
  GTask* task = g_task_new(stream, cancellable, callback, userData);
  auto* self = asResponseStream(stream);
  // A stream made without createStream has no pipe; its reads answer 0 bytes, which GIO readers
  // take as the end of the stream.
  if (!self->pipe) {
    g_task_return_int(task, 0);
    g_object_unref(task);
    return;
  }
  // The pipe takes over the task reference: it either answers and unrefs it at once or parks it.
  self->pipe->read(task, buffer, count, cancellable);
}

gssize responseStreamReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
  // Yields the byte count, 0 at the end, or -1 with the error set by the pipe.
  return g_task_propagate_int(G_TASK(result), error);
}

// Closing always succeeds and releases nothing; the pipe reference goes only at finalize.
gboolean responseStreamClose(GInputStream*, GCancellable*, GError**) { return TRUE; }

void tw_scheme_response_stream_class_init(TwSchemeResponseStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = responseStreamFinalize;
  auto* streamClass = G_INPUT_STREAM_CLASS(klass);
  streamClass->read_fn = responseStreamRead;
  streamClass->read_async = responseStreamReadAsync;
  streamClass->read_finish = responseStreamReadFinish;
  streamClass->close_fn = responseStreamClose;
}

}  // namespace

namespace tw {

std::shared_ptr<SchemeResponsePipe> SchemeResponsePipe::create(std::shared_ptr<WebKitSchemeBacklog> backlog) {
  return std::make_shared<SchemeResponsePipe>(PassKey{}, std::move(backlog));
}

SchemeResponsePipe::~SchemeResponsePipe() {
  disconnectCancellable();
  if (pendingTask_) {
    g_object_unref(pendingTask_);
  }
  if (error_) {
    g_error_free(error_);
  }
}

GInputStream* SchemeResponsePipe::createStream() {
  auto* stream = asResponseStream(g_object_new(tw_scheme_response_stream_get_type(), nullptr));
  // The stream's shared reference keeps the pipe alive for as long as WebKit holds the stream;
  // shared_from_this needs the pipe to be owned by a shared_ptr, which create ensures.
  stream->pipe = shared_from_this();
  return G_INPUT_STREAM(stream);
}

void SchemeResponsePipe::append(std::string_view data) {
  // An empty chunk would let answer return 0 copied bytes, which the reader would take for the end
  // of the body.
  if (finished_ || error_ || stopped_ || data.empty()) {
    return;
  }
  chunks_.emplace_back(data);
  completePendingRead();
}

void SchemeResponsePipe::finish() {
  if (finished_ || error_ || stopped_) {
    return;
  }
  // Chunks already queued still go out first: answer checks chunks_ before finished_, so the 0
  // that ends the stream comes only after they are read.
  finished_ = true;
  completePendingRead();
}

void SchemeResponsePipe::fail(GQuark domain, int code, const std::string& message) {
  if (finished_ || error_ || stopped_) {
    return;
  }
  // As with finish, queued chunks drain first; after that every read gets its own copy of this
  // error.
  error_ = g_error_new_literal(domain, code, message.c_str());
  completePendingRead();
}

void SchemeResponsePipe::read(GTask* task, void* buffer, size_t count, GCancellable* cancellable) {
  // A read that arrives already cancelled stops the pipe unless the reader already reached the
  // end.
  if (g_cancellable_is_cancelled(cancellable)) {
    stop();
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the load was cancelled");
    g_object_unref(task);
    return;
  }
  // When answer returns true it has also unreffed the task.
  if (answer(task, buffer, count)) {
    return;
  }
  // Nothing to give yet: keep the read until data, the end or a cancellation arrives.
  pendingTask_ = task;
  pendingBuffer_ = buffer;
  pendingCount_ = count;
  if (cancellable) {
    pendingCancellable_ = G_CANCELLABLE(g_object_ref(cancellable));
    // The signal runs inside g_cancellable_cancel(); finishing there would disconnect from within
    // the handler, so the work moves to the next turn of the loop. The handler is disconnected
    // before the pipe goes away, so the pipe is alive whenever it runs.
    auto onCancelled = +[](GCancellable*, gpointer data) {
      auto* pipe = static_cast<SchemeResponsePipe*>(data);
      // By the time the posted work runs, the pipe may be gone, so it goes through a weak pointer;
      // after stop, completePendingRead answers the parked task with a cancellation error.
      RunLoop::main().post([weak = pipe->weak_from_this()] {
        if (auto alive = weak.lock()) {
          alive->disconnectCancellable();
          alive->stop();
          alive->completePendingRead();
        }
      });
    };
    // No destroy notify: the handler data is the bare pipe pointer, and the handler is
    // disconnected before the pipe goes away.
    cancelHandler_ = g_cancellable_connect(cancellable, G_CALLBACK(onCancelled), this, nullptr);
  }
}

bool SchemeResponsePipe::answer(GTask* task, void* buffer, size_t count) {
  // Order of the checks: a stop beats everything, and queued chunks beat the stored error and the
  // end, so data written before fail or finish still reaches the reader.
  if (stopped_) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "the load was cancelled");
  } else if (!chunks_.empty()) {
    if (backlog_ && !backlog_->hasRoom()) {
      // Only one waitForRoom callback is registered per wait, however often answer is tried while
      // the backlog is full.
      if (!std::exchange(waitingForRoom_, true)) {
        backlog_->waitForRoom([weak = weak_from_this()] {
          if (auto pipe = weak.lock()) {
            pipe->waitingForRoom_ = false;
            pipe->completePendingRead();
          }
        });
      }
      // The task is left unanswered and not unreffed; the caller parks it.
      return false;  // the read waits until the web process has caught up
    }
    size_t copied = 0;
    auto* out = static_cast<char*>(buffer);
    // Example: chunks "abc" and "defgh", offset 0, count 5: 3 bytes empty the first chunk, which
    // is popped; then min(2, 5) = 2 bytes copy "de", leaving offset_ at 2, so the next read starts
    // at "f".
    while (copied < count && !chunks_.empty()) {
      const std::string& front = chunks_.front();
      size_t n = std::min(count - copied, front.size() - offset_);
      std::memcpy(out + copied, front.data() + offset_, n);
      copied += n;
      offset_ += n;
      if (offset_ == front.size()) {
        chunks_.pop_front();
        offset_ = 0;
      }
    }
    g_task_return_int(task, static_cast<gssize>(copied));
    // The backlog and the writer learn the count only after the task has been answered.
    if (backlog_) backlog_->handed(copied);
    if (readHandler_) readHandler_(copied);
  } else if (error_) {
    g_task_return_error(task, g_error_copy(error_));
  } else if (finished_) {
    // Marks the end as seen so that a later cancellation or dropping of the stream is not reported
    // as a stop.
    readToEnd_ = true;
    g_task_return_int(task, 0);
  } else {
    return false;
  }
  // The single unref for every branch that answered the task.
  g_object_unref(task);
  return true;
}

void SchemeResponsePipe::completePendingRead() {
  if (!pendingTask_) {
    return;
  }
  // pendingTask_ is cleared before answer so that a read handler that calls append or finish
  // inside answer finds no parked read and cannot answer the same task twice.
  GTask* task = pendingTask_;
  void* buffer = pendingBuffer_;
  size_t count = pendingCount_;
  pendingTask_ = nullptr;
  if (!answer(task, buffer, count)) {
    pendingTask_ = task;  // still nothing to give
    return;
  }
  // The cancellation hook only matters while a read is parked.
  disconnectCancellable();
}

void SchemeResponsePipe::disconnectCancellable() {
  if (pendingCancellable_) {
    if (cancelHandler_) {
      // g_cancellable_connect returns 0 when the cancellable was already cancelled, and then there
      // is no handler to disconnect.
      g_cancellable_disconnect(pendingCancellable_, cancelHandler_);
    }
    g_object_unref(pendingCancellable_);
    pendingCancellable_ = nullptr;
    cancelHandler_ = 0;
  }
}

void SchemeResponsePipe::streamFinalized() {
  // A stream dropped before its end and without an error means the page gave up the load.
  if (!readToEnd_ && !error_) {
    stop();
  }
}

void SchemeResponsePipe::stop() {
  // A stop is reported at most once, and never once the reader has seen the end.
  if (stopped_ || readToEnd_) {
    return;
  }
  stopped_ = true;
  chunks_.clear();
  // Moving the handler out leaves stopHandler_ empty, so it can run only once.
  if (auto handler = std::move(stopHandler_)) {
    handler();
  }
}

}  // namespace tw
