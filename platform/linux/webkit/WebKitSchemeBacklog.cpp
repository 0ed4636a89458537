#include "platform/linux/webkit/WebKitSchemeBacklog.h"

#include <algorithm>
#include <utility>

namespace tw {

namespace {

struct Probe {
  std::weak_ptr<WebKitSchemeBacklog> backlog;
  uint64_t mark;
};

}  // namespace

void WebKitSchemeBacklog::handed(size_t count) {
  handed_ += count;
  if (view_ && handed_ - probed_ >= kProbeEvery) probe();
}

void WebKitSchemeBacklog::waitForRoom(std::function<void()> waiter) {
  if (hasRoom()) {
    waiter();
    return;
  }
  waiters_.push_back(std::move(waiter));
}

void WebKitSchemeBacklog::detach() {
  view_ = nullptr;
  arrived(handed_);
}

void WebKitSchemeBacklog::probe() {
  probed_ = handed_;
  // The web process answers its messages in the order they were sent: the answer to this one
  // comes once every piece handed before it has been taken in. Checking an editing command runs
  // no script of the page's and gives it no user activation.
  auto* pending = new Probe{weak_from_this(), handed_};
  webkit_web_view_can_execute_editing_command(
      view_, WEBKIT_EDITING_COMMAND_COPY, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Probe> done(static_cast<Probe*>(data));
        // Its answer does not matter, nor a failure (a web process that ended took its queue).
        webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (auto backlog = done->backlog.lock()) backlog->arrived(done->mark);
      },
      pending);
}

void WebKitSchemeBacklog::arrived(uint64_t mark) {
  arrived_ = std::max(arrived_, mark);
  if (!hasRoom() || waiters_.empty()) return;
  for (auto& waiter : std::exchange(waiters_, {})) waiter();
}

}  // namespace tw
