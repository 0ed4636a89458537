#pragma once

#include <memory>

#include "platform/Clock.h"
#include "platform/Task.h"

namespace tw {

// A one-shot timer handle. Destroying the handle or calling cancel() guarantees the task will not
// start afterwards; a task already running on the loop's thread is not interrupted.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
  virtual bool isValid() const = 0;  // scheduled and neither fired nor cancelled
};

// The run loop of one thread: work posted to it runs on that thread, in posting order.
//
// The main thread's loop ("main queue") is where plug-in hooks and actions, web-view callbacks,
// scheme tasks and the log pipeline run. The Linux implementation sits on a GMainContext; tests
// install a ManualRunLoop (tests/test_util) they step by hand with a virtual clock.
class RunLoop {
 public:
  virtual ~RunLoop() = default;

  // Queues task to run on the loop's thread after everything posted before it. Any thread.
  virtual void post(Task task) = 0;

  // Runs task once on the loop's thread when delay has passed on clock(). tolerance lets the
  // loop coalesce wake-ups; the task never runs early. Any thread.
  virtual std::unique_ptr<Timer> scheduleTimer(Duration delay, Duration tolerance, Task task) = 0;

  // True on the loop's own thread.
  virtual bool isCurrent() const = 0;

  // The clock the loop's timers measure against.
  virtual Clock& clock() = 0;

  // Runs the loop on the calling thread (its own) until quit() is called; nested calls are
  // allowed and each quit() ends the innermost one.
  virtual void run() = 0;
  virtual void quit() = 0;

  // Runs task now when already on the loop's thread, else posts it.
  void runOrPost(Task task) {
    if (isCurrent()) {
      task();
    } else {
      post(std::move(task));
    }
  }

  // The main thread's loop. Until setMain() is called this is the platform's main loop bound to
  // the process's main thread (whichever thread asks first).
  static RunLoop& main();

  // Replaces the main loop for the rest of the process (tests). Not thread-safe against
  // concurrent main(); call it before any component starts.
  static void setMain(std::shared_ptr<RunLoop> loop);

 private:
  // The platform's main loop, bound to the process's main thread; defined beside it
  // (GMainRunLoop: the GLib default main context).
  static std::shared_ptr<RunLoop> createPlatformMain();
};

}  // namespace tw
