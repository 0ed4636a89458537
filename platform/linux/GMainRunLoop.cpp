#include "platform/linux/GMainRunLoop.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/TimerState.h"

namespace tw {
namespace {}  // namespace

// Guarded by a std::mutex rather than by GLib's own locking, so the hand-over of a task between
// threads is visible to the thread sanitizer as well.
struct PostedTaskQueue {
  std::mutex mutex;
  std::deque<Task> tasks;

  bool empty() {
    std::lock_guard lock(mutex);
    return tasks.empty();
  }
};

namespace {

struct PostSource {
  GSource source;
  PostedTaskQueue* queue;
};

gboolean postSourcePrepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return !reinterpret_cast<PostSource*>(source)->queue->empty();
}

gboolean postSourceCheck(GSource* source) { return !reinterpret_cast<PostSource*>(source)->queue->empty(); }

gboolean postSourceDispatch(GSource* source, GSourceFunc, gpointer) {
  PostedTaskQueue& queue = *reinterpret_cast<PostSource*>(source)->queue;
  Task task;
  {
    std::lock_guard lock(queue.mutex);
    if (queue.tasks.empty()) {
      return G_SOURCE_CONTINUE;
    }
    task = std::move(queue.tasks.front());
    queue.tasks.pop_front();
  }
  task();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs postSourceFuncs = {postSourcePrepare, postSourceCheck, postSourceDispatch,
                                nullptr,           nullptr,         nullptr};

struct TimerPayload {
  // Taken by each thread that touches the payload: GLib hands it between threads under locks the
  // thread sanitizer cannot see.
  std::mutex fence;
  std::shared_ptr<TimerState> state;
  Task task;
};

gboolean fireTimer(gpointer data) {
  auto* payload = static_cast<TimerPayload*>(data);
  Task task;
  {
    std::lock_guard lock(payload->fence);
    if (!payload->state->claim()) {
      return G_SOURCE_REMOVE;
    }
    task = std::move(payload->task);
  }
  task();
  return G_SOURCE_REMOVE;
}

void freeTimerPayload(gpointer data) {
  std::unique_ptr<TimerPayload> payload(static_cast<TimerPayload*>(data));
  std::lock_guard lock(payload->fence);
  payload->task = nullptr;
  payload->state.reset();
}

class GSourceTimer final : public Timer {
 public:
  GSourceTimer(std::shared_ptr<TimerState> state, GSource* source)
      : state_(std::move(state)), source_(source) {}
  ~GSourceTimer() override {
    cancel();
    g_source_unref(source_);
  }
  void cancel() override {
    state_->cancel();
    // Releases the task now rather than when the deadline would have passed.
    g_source_destroy(source_);
  }
  bool isValid() const override { return state_->isValid(); }

 private:
  std::shared_ptr<TimerState> state_;
  GSource* source_;
};

}  // namespace

GMainRunLoop::GMainRunLoop(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())),
      queue_(std::make_unique<PostedTaskQueue>()),
      postSource_(g_source_new(&postSourceFuncs, sizeof(PostSource))),
      ownsThreadDefault_(false),
      owner_(::gettid()) {
  reinterpret_cast<PostSource*>(postSource_)->queue = queue_.get();
  g_source_set_priority(postSource_, G_PRIORITY_DEFAULT);
  // A task may run a nested loop, which must go on serving the queue.
  g_source_set_can_recurse(postSource_, TRUE);
  g_source_set_name(postSource_, "tw::GMainRunLoop posted tasks");
  g_source_attach(postSource_, context_);
}

GMainRunLoop::~GMainRunLoop() {
  g_source_destroy(postSource_);
  g_source_unref(postSource_);
  g_main_context_unref(context_);
}

std::unique_ptr<GMainRunLoop> GMainRunLoop::createForMainThread() {
  auto loop = std::make_unique<GMainRunLoop>();
  // The main thread's kernel id is the process id.
  loop->owner_ = ::getpid();
  return loop;
}

std::unique_ptr<GMainRunLoop> GMainRunLoop::createForCurrentThread() {
  GMainContext* context = g_main_context_new();
  auto loop = std::make_unique<GMainRunLoop>(context);
  g_main_context_unref(context);
  loop->ownsThreadDefault_ = true;
  return loop;
}

void GMainRunLoop::post(Task task) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->tasks.push_back(std::move(task));
  }
  g_main_context_wakeup(context_);
}

std::unique_ptr<Timer> GMainRunLoop::scheduleTimer(Duration delay, Duration /*tolerance*/, Task task) {
  // Rounded up to whole milliseconds so the task never runs before delay has passed. Tolerance is
  // not used: GLib's coarse second timers may fire early, which the contract forbids.
  using namespace std::chrono;
  const auto micros = std::max<int64_t>(0, duration_cast<microseconds>(delay).count());
  const auto millis = static_cast<guint>(std::min<int64_t>((micros + 999) / 1000, G_MAXUINT));
  auto state = std::make_shared<TimerState>();
  GSource* source = g_timeout_source_new(millis);
  auto payload = std::make_unique<TimerPayload>();
  {
    std::lock_guard lock(payload->fence);
    payload->state = state;
    payload->task = std::move(task);
  }
  g_source_set_callback(source, fireTimer, payload.release(), freeTimerPayload);
  g_source_attach(source, context_);
  return std::make_unique<GSourceTimer>(std::move(state), source);
}

bool GMainRunLoop::isCurrent() const { return ::gettid() == owner_; }

Clock& GMainRunLoop::clock() { return Clock::system(); }

void GMainRunLoop::run() {
  // Iterating by hand rather than with a GMainLoop lets quit() from another thread land even
  // before this level has started waiting.
  auto level = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    running_.push_back(level);
  }
  if (ownsThreadDefault_) {
    g_main_context_push_thread_default(context_);
  }
  while (!level->load()) {
    g_main_context_iteration(context_, TRUE);
  }
  if (ownsThreadDefault_) {
    g_main_context_pop_thread_default(context_);
  }
}

void GMainRunLoop::quit() {
  // The level leaves the stack at once, so a second quit() ends the next outer level.
  std::lock_guard lock(mutex_);
  if (!running_.empty()) {
    running_.back()->store(true);
    running_.pop_back();
    g_main_context_wakeup(context_);
  }
}

std::shared_ptr<RunLoop> RunLoop::createPlatformMain() { return GMainRunLoop::createForMainThread(); }

}  // namespace tw
