#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/RunLoop.h"

// GLib's own declarations, so this header does not pull in glib.h.
typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace tw {

struct PostedTaskQueue;

// A RunLoop on a GLib main context. Posted tasks wait in one queue of our own, served by one
// source at default priority, one task per dispatch: they run in posting order and interleave
// fairly with GTK and GIO sources on the same context. Timers are timeout sources. The loop
// belongs to the thread that created it.
class GMainRunLoop final : public RunLoop {
 public:
  // The thread's loop on context (the global default context when null), owned by the calling
  // thread.
  explicit GMainRunLoop(GMainContext* context = nullptr);
  ~GMainRunLoop() override;
  GMainRunLoop(const GMainRunLoop&) = delete;
  GMainRunLoop& operator=(const GMainRunLoop&) = delete;

  // The process's main thread's loop on the global default context, whichever thread makes it.
  static std::unique_ptr<GMainRunLoop> createForMainThread();

  // A loop on a fresh context for a worker thread, made the thread-default context while it runs
  // so GIO work started from its tasks reports back to it.
  static std::unique_ptr<GMainRunLoop> createForCurrentThread();

  void post(Task task) override;
  std::unique_ptr<Timer> scheduleTimer(Duration delay, Duration tolerance, Task task) override;
  bool isCurrent() const override;
  Clock& clock() override;
  void run() override;
  void quit() override;

  GMainContext* context() const { return context_; }

 private:
  GMainContext* context_;
  std::unique_ptr<PostedTaskQueue> queue_;
  GSource* postSource_;
  bool ownsThreadDefault_;
  long owner_;  // kernel thread id: comparable to the main thread's from any thread
  std::mutex mutex_;
  std::vector<std::shared_ptr<std::atomic<bool>>> running_;  // quit flags, innermost last
};

}  // namespace tw
