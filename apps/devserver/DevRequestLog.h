#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

// One request as the development server received it.
struct DevRecordedRequest {
  std::chrono::system_clock::time_point time;
  std::string method;
  std::string path;                                          // decoded, without the query
  std::string query;                                         // the raw text after "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // The first header of that name (compared without regard to case), or absent.
  std::optional<std::string> header(std::string_view name) const;
  // The Host header without its port.
  std::string host() const;
};

// Every request the server received: kept in memory for tests and, when a file is given, appended
// to it as one JSON object per line for people. Any thread.
class DevRequestLog {
 public:
  explicit DevRequestLog(std::filesystem::path file = {});
  ~DevRequestLog();
  DevRequestLog(const DevRequestLog&) = delete;
  DevRequestLog& operator=(const DevRequestLog&) = delete;

  void record(DevRecordedRequest request);

  std::vector<DevRecordedRequest> all() const;
  // The requests whose path is path, in arrival order.
  std::vector<DevRecordedRequest> forPath(std::string_view path) const;
  size_t count() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<DevRecordedRequest> requests_;
  std::unique_ptr<FILE, int (*)(FILE*)> file_;
};

}  // namespace tw
