/*
 * Writes one-line log records to standard error. Each record is a UTC timestamp with milliseconds,
 * the category in brackets and the message. Line breaks, other control characters and bytes that
 * are not valid UTF-8 are escaped, so a record cannot split into several lines or send control
 * sequences to a terminal. deviceLogText gives the same escaping on its own.
 */
#include "platform/DeviceLog.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/Utf8.h"

namespace tw {

namespace {

void appendHexEscape(std::string& out, const char* prefix, unsigned value, int digits) {
  static const char* hex = "0123456789abcdef";
  out.append(prefix);
  // digits fixes the width from the top nibble down: 0x9B with 4 digits gives "009b".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 0xF]);
}

void appendDeviceLogText(std::string& out, std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const size_t length = utf8SequenceAt(text, at, code);
    // A length of 0 means no valid sequence starts here; only that single byte is escaped, and
    // decoding resumes at the next byte.
    if (length == 0) {
      appendHexEscape(out, "\\x", static_cast<unsigned char>(text[at]), 2);
      ++at;
      continue;
    }
    if (code == '\n') {
      out.append("\\n");
    } else if (code == '\r') {
      out.append("\\r");
    } else if ((code < 0x20 && code != '\t') || code == 0x7F) {
      appendHexEscape(out, "\\x", code, 2);
    } else if (code >= 0x80 && code < 0xA0) {
      // The C1 controls: a terminal may take U+009B as the start of an escape sequence.
      appendHexEscape(out, "\\u", code, 4);
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
}

}  // namespace

std::string deviceLogText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendDeviceLogText(out, text);
  return out;
}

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
  // The milliseconds are padded to three digits: 7 gives "007".
  line.append(3 - ms.size(), '0').append(ms);
  line.append("Z [");
  appendDeviceLogText(line, category);
  line.append("] ");
  appendDeviceLogText(line, message);
  line.push_back('\n');

  // One lock across the whole write loop keeps lines from this process's threads whole even when a
  // write is partial.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    // A failed or empty write drops the rest of the line instead of retrying.
    if (n <= 0) {
      break;
    }
    written += static_cast<size_t>(n);
  }
}

}  // namespace tw
