#pragma once

#include <webkit/webkit.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tw {

// How much of the body bytes the view's scheme answers handed WebKit has not reached the web
// process yet. WebKit reads a custom-scheme answer as fast as it is given and sends each piece on
// to the web process without waiting: a page slower to take them than the network is to bring
// them (a fetch() of gigabytes it never reads) would pile them up in this process's queue to the
// web process. Every kProbeEvery bytes a probe goes to the web process behind them (a request
// that runs no script and gives the page nothing); its answer says that everything handed before
// it has arrived. Answers wait while more than kWindow bytes are on their way. Main thread only.
class WebKitSchemeBacklog : public std::enable_shared_from_this<WebKitSchemeBacklog> {
 public:
  static constexpr uint64_t kWindow = 8 * 1024 * 1024;
  static constexpr uint64_t kProbeEvery = 1024 * 1024;

  explicit WebKitSchemeBacklog(WebKitWebView* view) : view_(view) {}
  WebKitSchemeBacklog(const WebKitSchemeBacklog&) = delete;
  WebKitSchemeBacklog& operator=(const WebKitSchemeBacklog&) = delete;

  // Whether more may be handed over now.
  bool hasRoom() const { return !view_ || handed_ - arrived_ < kWindow; }
  // count more bytes were handed to WebKit.
  void handed(size_t count);
  // Runs waiter once there is room again (at once when there is).
  void waitForRoom(std::function<void()> waiter);
  // The view is going: nothing is held back any more, and no probe goes out.
  void detach();

 private:
  void probe();
  void arrived(uint64_t mark);

  WebKitWebView* view_;
  uint64_t handed_ = 0;
  uint64_t arrived_ = 0;
  uint64_t probed_ = 0;  // handed_ when the last probe went out
  std::vector<std::function<void()>> waiters_;
};

}  // namespace tw
