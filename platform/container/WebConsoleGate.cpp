/*
 * Passes the page's console messages into the container log. accept checks size, JSON shape and
 * level, then counts messages in one-second windows on the main loop's clock. It logs those within
 * the limit and schedules one timer per burst, whose reportDropped logs how many were held back.
 */
#include "platform/container/WebConsoleGate.h"

#include <map>

#include "platform/Json.h"
#include "platform/Utf8.h"

namespace tw {
namespace {

constexpr Duration kWindow = std::chrono::seconds(1);

const std::map<std::string, ContainerLogMessage::Level>& levels() {
  // "log" and "info" both map to Info.
  static const std::map<std::string, ContainerLogMessage::Level> table = {
      {"debug", ContainerLogMessage::Level::Debug}, {"log", ContainerLogMessage::Level::Info},
      {"info", ContainerLogMessage::Level::Info},   {"warn", ContainerLogMessage::Level::Warning},
      {"error", ContainerLogMessage::Level::Error},
  };
  return table;
}

// text cut to at most limit bytes, saying how much went.
std::string cut(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  const std::string_view kept = utf8Prefix(text, limit);
  // The note names the bytes left out, the text's size minus what was kept, and is appended after
  // the kept part.
  return std::string(kept) + "… (" + std::to_string(text.size() - kept.size()) + " bytes cut)";
}

}  // namespace

WebConsoleGate::WebConsoleGate(ContainerLogHandler log) : log_(std::move(log)) {}

WebConsoleGate::~WebConsoleGate() = default;

void WebConsoleGate::accept(const std::string& message) {
  // Checked before parsing, so an oversized message costs no parse.
  if (message.size() > kMaxMessageBytes) return;
  const Json json = Json::parse(message, nullptr, false);
  if (!json.is_object()) return;
  const auto level = json.find("level");
  const auto text = json.find("text");
  if (level == json.end() || !level->is_string() || text == json.end() || !text->is_string()) return;
  const auto known = levels().find(level->get<std::string>());
  if (known == levels().end()) return;

  const TimePoint now = RunLoop::main().clock().now();
  // A window opens at the first message that comes a second or more after the last window opened,
  // so windows are not aligned to whole seconds.
  if (now - windowStart_ >= kWindow) {
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (++inWindow_ > kMaxMessagesPerSecond) {
    // Only the first drop in a window schedules the report, for that window's end; later drops are
    // only counted. Malformed messages never reach this count.
    if (dropped_++ == 0) {
      reportTimer_ = RunLoop::main().scheduleTimer(windowStart_ + kWindow - now, Duration::zero(),
                                                   [this] { reportDropped(); });
    }
    return;
  }
  log_({known->second, kModule, cut(text->get<std::string>(), kMaxTextBytes)});
}

void WebConsoleGate::reportDropped() {
  const size_t dropped = std::exchange(dropped_, 0);
  reportTimer_.reset();
  log_({ContainerLogMessage::Level::Warning, kModule,
        std::to_string(dropped) + " console messages of the page were dropped: more than " +
            std::to_string(kMaxMessagesPerSecond) + " in a second"});
}

}  // namespace tw
