#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw {

// What the development server does wrong on purpose for one path.
struct DevFault {
  std::optional<int> status;                                 // answer with this status
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers (e.g. Location)
  std::optional<std::string> body;                           // answer with this body instead (wrong content)
  std::chrono::milliseconds delay{0};       // wait this long before answering (ended early by stop/release)
  bool dropConnection = false;              // close the connection without any answer
  std::optional<size_t> truncateAfter;      // announce the whole length, send this many bytes, close
  size_t extraBytes = 0;                    // send this many bytes beyond the announced length
  std::optional<size_t> pauseAfter;         // send this many bytes, wait until released, send the rest
  std::optional<uint64_t> generatedLength;  // answer 200 with this many bytes made as they are sent
  int times = -1;                           // how many requests it applies to; -1: until removed

  static DevFault withStatus(int status, std::string body = {});
  static DevFault redirect(std::string location, int status = 302);
  // status (429, 503, ...) with "Retry-After: value".
  static DevFault retryAfter(int status, std::string value);
  static DevFault wrongBody(std::string body);
  static DevFault delayed(std::chrono::milliseconds delay);
  static DevFault dropped();
  static DevFault truncated(size_t sentBytes);
  static DevFault oversized(size_t extraBytes);
  // The body in two parts: sentBytes, then the rest once the test releases it (releaseDelayed).
  static DevFault paused(size_t sentBytes);
  // An answer of length bytes (4 GiB, say) made up while it is sent, at the pace the client takes
  // it: a huge or endless answer without a file behind it (DevServer::generatedBytesSent).
  static DevFault generated(uint64_t length);
  // The same fault for the next count requests only.
  DevFault& only(int count) {
    times = count;
    return *this;
  }
};

// Faults by exact request path (no query). Any thread.
class DevFaultTable {
 public:
  void set(const std::string& path, DevFault fault);
  void remove(const std::string& path);
  void clear();

  // The fault for path, counting one use of it; absent when none applies.
  std::optional<DevFault> take(const std::string& path);

 private:
  std::mutex mutex_;
  std::map<std::string, DevFault> faults_;
};

}  // namespace tw
