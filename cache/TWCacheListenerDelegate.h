#pragma once

#include <cstdint>
#include <string>

namespace tw {

// The engine status the listener receives (the numbers of the HTML5 application-cache status
// codes; 2, checking, is never used).
enum class TWCacheStatus : int64_t {
  Uncached = 0,
  Idle = 1,
  Downloading = 3,
  UpdateReady = 4,
};

// Receives the engine's status and the events of a download (the cache plug-in implements it).
// Calls come from bridge background threads and download threads; for one download they arrive in
// order: progress events, then error and finish, or finish alone.
class TWCacheListenerDelegate {
 public:
  virtual ~TWCacheListenerDelegate() = default;

  virtual void fireOnProgressEvent(int64_t loaded, int64_t total) = 0;
  virtual void fireOnErrorEvent(const std::string& message) = 0;
  virtual void fireOnFinishEvent() = 0;
  virtual void updateStatus(TWCacheStatus status) = 0;
  virtual void throwException(const std::string& message) = 0;
};

}  // namespace tw
