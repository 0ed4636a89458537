#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/RunLoop.h"
#include "platform/container/ContainerLogMessage.h"

namespace tw {

// The one way the page's console reaches the app's log, module "WebConsole". A page may push only
// so much through it: a message is cut to kMaxTextBytes of text, at most kMaxMessagesPerSecond
// pass in a second, and those beyond are counted and reported as dropped once the second is over.
// Timing is on the main loop's clock. Main thread.
class WebConsoleGate {
 public:
  static constexpr const char* kModule = "WebConsole";
  static constexpr size_t kMaxTextBytes = 8 * 1024;
  static constexpr size_t kMaxMessagesPerSecond = 50;
  // A message longer than this is not even read.
  static constexpr size_t kMaxMessageBytes = 8 * kMaxTextBytes;

  explicit WebConsoleGate(ContainerLogHandler log);
  ~WebConsoleGate();
  WebConsoleGate(const WebConsoleGate&) = delete;
  WebConsoleGate& operator=(const WebConsoleGate&) = delete;

  // One message as the page's console script sends it: {"level": "log" | "info" | "warn" |
  // "error" | "debug", "text": "..."}. Anything else is dropped without a word: only the
  // shell's own script writes here.
  void accept(const std::string& message);

 private:
  void reportDropped();

  ContainerLogHandler log_;
  TimePoint windowStart_{};
  size_t inWindow_ = 0;
  size_t dropped_ = 0;
  std::unique_ptr<Timer> reportTimer_;
};

}  // namespace tw
