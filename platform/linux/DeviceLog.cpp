#include "platform/DeviceLog.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>

namespace tw {

// Under systemd, stderr is connected to the journal (JOURNAL_STREAM), so one line on stderr is
// also one journal entry.
void deviceLog(std::string_view category, std::string_view message) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);

  std::string line;
  line.reserve(message.size() + category.size() + 48);
  line.append(stamp);
  line.push_back('.');
  const std::string ms = std::to_string(millis);
  line.append(3 - ms.size(), '0').append(ms);
  line.append("Z [").append(category).append("] ");
  for (char c : message) {
    // Keep one message on one line whatever it contains.
    line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  }
  line.push_back('\n');

  static std::mutex mutex;
  std::lock_guard lock(mutex);
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) {
      break;
    }
    written += static_cast<size_t>(n);
  }
}

}  // namespace tw
