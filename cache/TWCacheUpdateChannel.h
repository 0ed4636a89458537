#pragma once

#include <deque>
#include <functional>
#include <optional>

#include "cache/TWCacheListenerDelegate.h"
#include "platform/Json.h"
#include "platform/Mutex.h"

namespace tw {

// The cache's listener towards the web layer: turns engine events into update messages and sends
// them on the page's long-lived channel, or queues them while the page cannot receive them (before
// "deviceready", while the app is in the background).
//
// Listener calls come from bridge and download threads while readiness changes on the main thread;
// one lock covers the flag, the queue and the sending, so no update is lost, doubled or reordered.
class TWCacheUpdateChannel final : public TWCacheListenerDelegate {
 public:
  static constexpr const char* kCallbackId = "TWCacheStaticChannel";

  // Delivers one update to the page; called under the channel's lock, in order.
  using Sender = std::function<void(const Json& update)>;

  explicit TWCacheUpdateChannel(Sender sender);

  // Ready: sends every queued update, oldest first, and sends directly from now on.
  void setReady(bool ready);
  bool isReady() const;
  // Stops all sending (the page's container is going away); later updates are dropped.
  void close();

  // {"Task": task, "Content": content}, each key only when given.
  static Json createUpdateObjectForTask(const std::optional<std::string>& task,
                                        const std::optional<Json>& content);
  // Sends the update, or queues it while not ready. A null update is dropped.
  void sendUpdateToJSApi(const Json& update);

  void fireOnProgressEvent(int64_t loaded, int64_t total) override;
  void fireOnErrorEvent(const std::string& message) override;
  void fireOnFinishEvent() override;
  void updateStatus(TWCacheStatus status) override;
  void throwException(const std::string& message) override;

  // A version that started unhealthy was left for runningVersion:
  // {"Event": "onrollback", "Rollback": {"Version", "RunningVersion", "Reason"}}.
  void fireOnRollbackEvent(const std::string& version, const std::string& runningVersion,
                           const std::string& reason);

 private:
  Sender sender_ TW_GUARDED_BY(mutex_);
  mutable Mutex mutex_;
  bool deviceReady_ TW_GUARDED_BY(mutex_) = false;
  std::deque<Json> eventQueue_ TW_GUARDED_BY(mutex_);
};

}  // namespace tw
