#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/RunLoop.h"

// GLib's own declarations, so this header does not pull in glib.h.
typedef struct _GMainContext GMainContext;

namespace tw {

// A RunLoop on a GLib main context. Posted tasks are idle sources at default priority, so they run
// in posting order and interleave fairly with GTK and GIO sources on the same context; timers are
// timeout sources. The loop belongs to the thread that created it.
class GMainRunLoop final : public RunLoop {
 public:
  // The thread's loop on context (the global default context when null), owned by the calling
  // thread.
  explicit GMainRunLoop(GMainContext* context = nullptr);
  ~GMainRunLoop() override;
  GMainRunLoop(const GMainRunLoop&) = delete;
  GMainRunLoop& operator=(const GMainRunLoop&) = delete;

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
  bool ownsThreadDefault_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<std::atomic<bool>>> running_;  // quit flags, innermost last
};

}  // namespace tw
