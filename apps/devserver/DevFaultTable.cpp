/*
 * Builds deliberate server faults and keeps them per request path. Each DevFault factory sets one
 * kind of misbehaviour on an otherwise default fault, and only sets a use count. The table guards
 * its map with one mutex; set replaces any fault already on the path. take hands back a copy and
 * spends one use.
 */
#include "apps/devserver/DevFaultTable.h"

namespace tw {

DevFault DevFault::withStatus(int code, std::string text) {
  DevFault fault;
  fault.status = code;
  fault.body = std::move(text);
  return fault;
}

DevFault DevFault::redirect(std::string location, int code) {
  DevFault fault;
  fault.status = code;
  fault.headers.emplace_back("Location", std::move(location));
  // A redirect answers with an explicitly empty body, not the real content.
  fault.body = "";
  return fault;
}

DevFault DevFault::retryAfter(int code, std::string value) {
  // Built on withStatus, so the body is empty.
  DevFault fault = withStatus(code);
  fault.headers.emplace_back("Retry-After", std::move(value));
  return fault;
}

DevFault DevFault::wrongBody(std::string text) {
  DevFault fault;
  fault.body = std::move(text);
  return fault;
}

DevFault DevFault::delayed(std::chrono::milliseconds wait) {
  DevFault fault;
  fault.delay = wait;
  return fault;
}

DevFault DevFault::dropped() {
  DevFault fault;
  fault.dropConnection = true;
  return fault;
}

DevFault DevFault::truncated(size_t sentBytes) {
  DevFault fault;
  fault.truncateAfter = sentBytes;
  return fault;
}

DevFault DevFault::paused(size_t sentBytes) {
  DevFault fault;
  fault.pauseAfter = sentBytes;
  return fault;
}

DevFault DevFault::generated(uint64_t length) {
  DevFault fault;
  fault.generatedLength = length;
  return fault;
}

DevFault DevFault::oversized(size_t extra) {
  DevFault fault;
  fault.extraBytes = extra;
  return fault;
}

void DevFaultTable::set(const std::string& path, DevFault fault) {
  std::lock_guard lock(mutex_);
  faults_[path] = std::move(fault);
}

void DevFaultTable::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  faults_.erase(path);
}

void DevFaultTable::clear() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::optional<DevFault> DevFaultTable::take(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = faults_.find(path);
  if (it == faults_.end()) return std::nullopt;
  DevFault fault = it->second;
  // Example: only(2) gives a count that take lowers to 1, then to 0, removing the fault. Each copy
  // returned carries the count from before its decrement. A count of 0 or below is never lowered,
  // so the fault stays until removed.
  if (it->second.times > 0 && --it->second.times == 0) faults_.erase(it);
  return fault;
}

}  // namespace tw
