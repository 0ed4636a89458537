/*
 * Keeps every request the development server records, in arrival order, in memory. When a file is
 * given, it also appends each request to that file as one JSON line. All access goes through one
 * mutex, and the readers return copies, so callers never hold references into the list.
 */
#include "apps/devserver/DevRequestLog.h"

#include <strings.h>

#include <nlohmann/json.hpp>

namespace tw {

std::optional<std::string> DevRecordedRequest::header(std::string_view name) const {
  // Names match case-insensitively and over their whole length; the first match wins.
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

std::string DevRecordedRequest::host() const {
  std::string value = header("Host").value_or("");
  // Example: "[::1]:8080" gives "[::1]" and "dev.test:8443" gives "dev.test". A bracket with no
  // closing ']' gives "".
  if (!value.empty() && value.front() == '[') return value.substr(0, value.find(']') + 1);
  return value.substr(0, value.find(':'));
}

DevRequestLog::DevRequestLog(std::filesystem::path file) : file_(nullptr, &fclose) {
  if (!file.empty()) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    // Opens in append mode with close-on-exec. If the open fails, file_ stays null and requests
    // are kept in memory only.
    file_.reset(fopen(file.c_str(), "ae"));
  }
}

DevRequestLog::~DevRequestLog() = default;

void DevRequestLog::record(DevRecordedRequest request) {
  std::lock_guard lock(mutex_);
  if (file_) {
    nlohmann::json line = {
        {"time",
         std::chrono::duration_cast<std::chrono::milliseconds>(request.time.time_since_epoch()).count()},
        {"method", request.method},
        {"path", request.path},
        {"query", request.query},
        {"headers", request.headers},
        {"body", request.body}};
    // Bodies may be binary: replace what is not UTF-8 rather than lose the line.
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += '\n';
    fwrite(text.data(), 1, text.size(), file_.get());
    // Flushed after each line, so the file holds every recorded request so far.
    fflush(file_.get());
  }
  requests_.push_back(std::move(request));
}

std::vector<DevRecordedRequest> DevRequestLog::all() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<DevRecordedRequest> DevRequestLog::forPath(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<DevRecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

size_t DevRequestLog::count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void DevRequestLog::clear() {
  std::lock_guard lock(mutex_);
  // Empties the memory only: lines already written to the file stay.
  requests_.clear();
}

}  // namespace tw
