/*
 * Event methods turn listener calls into {"Task", "Content"} objects and pass them to
 * sendUpdateToJSApi. Under the one mutex, that call either hands the object to the sender or
 * appends it to the queue, and setReady(true) drains the queue oldest first. close drops both the
 * sender and the queue, so later sends return early. A rollback event is always queued and clears
 * readiness, so it waits for the next page to call setReady(true).
 */
#include "cache/TWCacheUpdateChannel.h"

namespace tw {

TWCacheUpdateChannel::TWCacheUpdateChannel(Sender sender) : sender_(std::move(sender)) {}

void TWCacheUpdateChannel::setReady(bool ready) {
  MutexLock lock(mutex_);
  deviceReady_ = ready;
  if (!ready) return;
  // The queue drains while the lock is held. An update sent from another thread during the flush
  // waits on the mutex and lands after every queued one, which keeps the order.
  while (!eventQueue_.empty()) {
    Json update = std::move(eventQueue_.front());
    eventQueue_.pop_front();
    if (sender_) sender_(update);
  }
}

void TWCacheUpdateChannel::close() {
  MutexLock lock(mutex_);
  // Once the sender is gone, sendUpdateToJSApi and fireOnRollbackEvent return before queuing.
  // Nothing builds up after close, and a later setReady(true) finds an empty queue.
  sender_ = nullptr;
  eventQueue_.clear();
}

bool TWCacheUpdateChannel::isReady() const {
  MutexLock lock(mutex_);
  return deviceReady_;
}

Json TWCacheUpdateChannel::createUpdateObjectForTask(const std::optional<std::string>& task,
                                                     const std::optional<Json>& content) {
  Json update = Json::object();
  if (task) update["Task"] = *task;
  if (content) update["Content"] = *content;
  return update;
}

void TWCacheUpdateChannel::sendUpdateToJSApi(const Json& update) {
  if (update.is_null()) return;
  MutexLock lock(mutex_);
  if (!sender_) return;
  if (deviceReady_) {
    sender_(update);
  } else {
    // Kept as a copy, since the caller's object is const and may not outlive the wait for
    // readiness.
    eventQueue_.push_back(update);
  }
}

void TWCacheUpdateChannel::fireOnProgressEvent(int64_t loaded, int64_t total) {
  sendUpdateToJSApi(createUpdateObjectForTask(
      "FireEvent", Json{{"Event", "onprogress"}, {"Progress", {{"Loaded", loaded}, {"Total", total}}}}));
}

void TWCacheUpdateChannel::fireOnErrorEvent(const std::string& message) {
  sendUpdateToJSApi(
      createUpdateObjectForTask("FireEvent", Json{{"Event", "onerror"}, {"Error", {{"Message", message}}}}));
}

void TWCacheUpdateChannel::fireOnFinishEvent() {
  sendUpdateToJSApi(createUpdateObjectForTask("FireEvent", Json{{"Event", "onfinish"}}));
}

void TWCacheUpdateChannel::updateStatus(TWCacheStatus status) {
  sendUpdateToJSApi(
      createUpdateObjectForTask("UpdateStatus", Json{{"Status", static_cast<int64_t>(status)}}));
}

void TWCacheUpdateChannel::throwException(const std::string& message) {
  sendUpdateToJSApi(createUpdateObjectForTask("Exception", Json{{"Error", message}}));
}

void TWCacheUpdateChannel::fireOnRollbackEvent(const std::string& version, const std::string& runningVersion,
                                               const std::string& reason) {
  // The object is built before locking: the lock covers only the sender check, the flag and the
  // queue.
  Json update = createUpdateObjectForTask(
      "FireEvent",
      Json{{"Event", "onrollback"},
           {"Rollback", {{"Version", version}, {"RunningVersion", runningVersion}, {"Reason", reason}}}});
  MutexLock lock(mutex_);
  if (!sender_) return;
  // The page of the version left is on its way out (hung, crashed, or about to be replaced by the
  // start page of the version now running): the news is for the page that comes next.
  deviceReady_ = false;
  eventQueue_.push_back(std::move(update));
}

}  // namespace tw
