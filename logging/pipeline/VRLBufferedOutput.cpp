/*
 * Runs the buffered output's send cycle. emitLog stores each log and queues it in buffer_. flush
 * moves up to logLimit logs from the front into one held chunk, and the write result decides
 * whether the chunk leaves the store, goes back to the buffer's front, or is retried on a timer.
 * chunkInFlight_ allows one chunk at a time, while inFlight_ and trimmedInFlight_ track its
 * identifiers so that reloads skip them and store trims are not queued again. Timers, store
 * callbacks and write completions run only while the weak pointer from weakFactory_ is still
 * valid, and reloadGeneration_ lets only the latest reload fill the buffer.
 */
#include "logging/pipeline/VRLBufferedOutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "logging/pipeline/VRLBufferedOutputNotifications.h"
#include "logging/pipeline/VRLLogStore.h"
#include "logging/pipeline/VRLLogger.h"
#include "platform/NotificationCenter.h"

namespace tw {

namespace {

// Slack the run loop may take when firing each timer scheduled here.
constexpr auto kTimerTolerance = std::chrono::seconds(1);
// A server's Retry-After is honoured within these bounds: no busy loop, no wait of days.
constexpr double kMinRetryAfter = 1;
constexpr double kMaxRetryAfter = 3600;

}  // namespace

VRLBufferedOutput::VRLBufferedOutput(VRLLogger& logger, std::string tagPattern,
                                     const VRLBufferedOutputOptions& options)
    : VRLOutput(logger, std::move(tagPattern)),
      logLimit_(std::max<uint64_t>(1, options.logLimit)),
      flushInterval_(static_cast<double>(options.flushInterval)),
      maxRetryCount_(options.maxRetryCount),
      maxRetryInterval_(options.maxRetryInterval >= 1 ? options.maxRetryInterval
                                                      : VRLBufferedOutputOptions{}.maxRetryInterval),
      storeLimits_(options.storeLimits),
      deliveryLog_("VRLBufferedOutput") {}

VRLBufferedOutput::~VRLBufferedOutput() {
  // Pending retry timers are not cancelled here; their tasks run only while the weak pointer is
  // valid.
  if (timer_) {
    timer_->cancel();
  }
  if (boundKey_) {
    logStore().unbound(*boundKey_);
  }
}

void VRLBufferedOutput::configure() {
  VRLOutput::configure();
  // Logs that were queued only in memory are dropped here, but they are still stored and come back
  // on the next start or resume.
  buffer_.clear();
  // Named here rather than in the constructor, where the virtual typeName would still resolve to
  // the base's name.
  deliveryLog_ = VRLDeliveryLog(typeName());
  // droppedLogsRecordMaker is virtual, so the record uses the subclass's format; the trim callback
  // reaches applyTrim only while the output lives.
  boundKey_ = logStore().boundOutput(*this, storeLimits_, droppedLogsRecordMaker(),
                                     [this, watch = weakFactory_.weakPtr()](VRLStoreTrim trim) {
                                       if (watch) {
                                         applyTrim(trim);
                                       }
                                     });
}

std::string VRLBufferedOutput::droppedLogsMessage(uint64_t count) {
  return std::to_string(count) + " logs were dropped: the store was full";
}

VRLLogStore::DroppedRecordMaker VRLBufferedOutput::droppedLogsRecordMaker() const {
  // Captures nothing, because the maker may outlive the output; a count of 12 gives {"message":
  // "12 logs were dropped: the store was full", "dropped": 12}.
  return [](uint64_t count) { return Json{{"message", droppedLogsMessage(count)}, {"dropped", count}}; };
}

std::unique_ptr<Timer> VRLBufferedOutput::scheduleAfter(double seconds, Task task) {
  // duration_cast truncates to Duration's precision.
  const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  return RunLoop::main().scheduleTimer(delay, kTimerTolerance,
                                       [watch = weakFactory_.weakPtr(), task = std::move(task)] {
                                         if (watch) {
                                           task();
                                         }
                                       });
}

void VRLBufferedOutput::runOnMain(Task task) { mainThreadTask(std::move(task))(); }

Task VRLBufferedOutput::mainThreadTask(Task task) const {
  // The weak pointer is taken on the calling thread and checked only once the task reaches the
  // main loop, so a task posted just before destruction does nothing.
  return [watch = weakFactory_.weakPtr(), task = std::move(task)] {
    RunLoop::main().runOrPost([watch, task] {
      if (watch) {
        task();
      }
    });
  };
}

void VRLBufferedOutput::postNotification(const char* name) const {
  NotificationCenter::defaultCenter().post(Notification{name, this, nullptr});
}

void VRLBufferedOutput::setUpTimer() {
  // A flush interval of 0 or less is raised to 1 second and stored, so later timers use 1 as well.
  if (flushInterval_ <= 0) {
    flushInterval_ = 1;
  }
  // Each timer fires once; the next one comes from setUpTimerIfNeeded or armFlushTimer.
  timer_ = scheduleAfter(flushInterval_, [this] { tick(); });
}

void VRLBufferedOutput::setUpTimerIfNeeded() {
  // A stopped output never rearms. A pending timer, whether flush or ping, is kept, so each new
  // log does not push its schedule back.
  if (!stopped_ && !hasValidTimer()) {
    setUpTimer();
  }
}

void VRLBufferedOutput::armFlushTimer(double seconds) {
  // Cancelled before it is replaced, so the earlier timer cannot fire a second flush.
  if (timer_) {
    timer_->cancel();
  }
  timer_ = scheduleAfter(seconds, [this] { tick(); });
}

void VRLBufferedOutput::tick() { flush(); }

void VRLBufferedOutput::emitLog(const VRLLog& log) {
  buffer_.push_back(log);
  // The store drops the oldest past its bound; the buffer does not wait for it to say so, or a
  // burst would sit in memory whole until the store caught up. What the buffer lets go of stays
  // stored until the store drops and counts it.
  if (storeLimits_.maxLogs > 0 && buffer_.size() > storeLimits_.maxLogs) {
    // With maxLogs 1000, the 1001st log pushes out the front one; a maxLogs of 0 leaves the buffer
    // unbounded.
    buffer_.pop_front();
  }
  // Sending never starts here: even with logLimit logs waiting, this only makes sure a flush timer
  // is pending; chunks that go back to back come from continueSending.
  logStore().addLog(log, *this, [this, watch = weakFactory_.weakPtr()] {
    if (watch && buffer_.size() >= logLimit_) {
      setUpTimerIfNeeded();
    }
  });
  setUpTimerIfNeeded();
}

void VRLBufferedOutput::flush() {
  if (chunkInFlight_) {
    // The logs waiting now go as soon as the chunk in flight is done.
    flushWanted_ = true;
    return;
  }
  // A stopped output sends nothing, and its logs stay in the buffer and the store.
  if (buffer_.empty() || stopped_) {
    return;
  }
  // Cleared only when a chunk really goes out, because that chunk covers what the earlier request
  // wanted.
  flushWanted_ = false;
  // With 250 logs waiting and a logLimit of 100, the chunk takes the oldest 100 and the other 150
  // stay for continueSending.
  const size_t count = std::min<size_t>(buffer_.size(), logLimit_);
  std::vector<VRLLog> logs(std::make_move_iterator(buffer_.begin()),
                           std::make_move_iterator(buffer_.begin() + static_cast<std::ptrdiff_t>(count)));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  // Reloads skip these identifiers, and applyTrim marks any of them the store drops.
  for (const VRLLog& log : logs) {
    inFlight_.insert(log.identifier());
  }
  // Each way a chunk ends passes through endChunk, whose releaseLogs pairs with this hold; a chunk
  // waiting for a retry stays held.
  logStore().holdLogs(logs, *this);
  // Set before the write, because the base writeChunk answers at once and, on the main thread,
  // runOrPost runs the continuation before callWriteChunk returns.
  chunkInFlight_ = true;
  callWriteChunk(std::make_shared<VRLBufferedOutputChunk>(std::move(logs)));
  postNotification(VRLBufferedOutputDidFlushNotification);
}

VRLBufferedOutput::WriteCompletion VRLBufferedOutput::writeCompletionOnMain(
    std::function<void(const VRLWriteResult& result)> continuation) {
  return
      [this, watch = weakFactory_.weakPtr(), continuation = std::move(continuation)](VRLWriteResult result) {
        RunLoop::main().runOrPost([this, watch, continuation, result = std::move(result)] {
          if (watch) {
            postNotification(VRLBufferedOutputDidTryWriteChunkNotification);
            continuation(result);
          }
        });
      };
}

void VRLBufferedOutput::callWriteChunk(std::shared_ptr<VRLBufferedOutputChunk> chunk) {
  // The completion shares the chunk, so the chunk outlives the write and a retry timer can write
  // it again.
  writeChunk(*chunk, writeCompletionOnMain(
                         [this, chunk](const VRLWriteResult& result) { handleWriteResult(chunk, result); }));
}

void VRLBufferedOutput::handleWriteResult(const std::shared_ptr<VRLBufferedOutputChunk>& chunk,
                                          const VRLWriteResult& result) {
  switch (result.kind) {
    case VRLWriteResult::Kind::Sent:
      chunkSent(chunk);
      return;
    case VRLWriteResult::Kind::Rejected:
      chunkRejected(chunk, result);
      return;
    // A 404 below kEndpointMissingLimit is handled like a plain failure with retries; at the
    // limit, the logs go back to the buffer's front, still stored, and sending stops.
    case VRLWriteResult::Kind::EndpointMissing:
      if (endpointMissing(result.description)) {
        returnChunkToBuffer(*chunk);
        return;
      }
      chunkFailed(chunk, result);
      return;
    case VRLWriteResult::Kind::Failed:
      chunkFailed(chunk, result);
      return;
  }
}

void VRLBufferedOutput::chunkSent(const std::shared_ptr<VRLBufferedOutputChunk>& chunk) {
  // Any success ends a run of 404s and resets the back-off.
  endpointAnswered();
  forgetFailures();
  deliveryLog_.sent();
  removeWrittenChunk(chunk, [this] { continueSending(); });
}

void VRLBufferedOutput::chunkRejected(const std::shared_ptr<VRLBufferedOutputChunk>& chunk,
                                      const VRLWriteResult& result) {
  endpointAnswered();
  forgetFailures();
  deliveryLog_.always("Dropped " + std::to_string(chunk->logs().size()) +
                      " logs the server refused: " + result.description);
  // Refused logs are removed from the store rather than returned to the buffer, so they are not
  // sent again.
  logStore().removeLogs(chunk->logs(), *this, [this, watch = weakFactory_.weakPtr(), chunk] {
    if (watch) {
      endChunk(*chunk);
      continueSending();
    }
  });
}

void VRLBufferedOutput::chunkFailed(const std::shared_ptr<VRLBufferedOutputChunk>& chunk,
                                    const VRLWriteResult& result) {
  noteFailure();
  flushWanted_ = false;  // the back-off decides when the next attempt goes
  deliveryLog_.once("failed", result.description);
  // The retry count lives on the chunk, while the delay follows consecutiveFailures_, which spans
  // chunks.
  chunk->setRetryCount(chunk->retryCount() + 1);
  // With a maxRetryCount of 3, failures 1 to 3 retry the same chunk after 2, 4 and 8 s; the 4th
  // puts its logs back and arms the flush timer for 16 s, unless maxRetryInterval is lower.
  const double delay = retryDelay(result.retryAfter);
  if (chunk->retryCount() > maxRetryCount_) {
    // The logs wait in the buffer; the next attempt, with whatever is waiting then, comes after
    // the back-off, not after the plain flush interval.
    returnChunkToBuffer(*chunk);
    armFlushTimer(delay);
    return;
  }
  // Fired timers are pruned before a new one is added, so the vector does not grow over a long run
  // of failures.
  std::erase_if(retryTimers_, [](const auto& timer) { return !timer->isValid(); });
  // chunkInFlight_ stays true while a retry waits, so ticks in the meantime only set flushWanted_.
  retryTimers_.push_back(scheduleAfter(delay, [this, chunk] {
    postNotification(VRLBufferedOutputDidRetryWriteChunkNotification);
    callWriteChunk(chunk);
  }));
}

double VRLBufferedOutput::retryDelay(std::optional<double> retryAfter) const {
  if (retryAfter) {
    // A Retry-After of 0 waits 1 s and one of 86400 waits 3600 s; maxRetryInterval does not bound
    // this path.
    return std::clamp(*retryAfter, kMinRetryAfter, kMaxRetryAfter);
  }
  // 2, 4, 8, ... seconds: twice 2^(n-1), in whole seconds, up to the cap.
  const double exponent =
      static_cast<double>(std::min<uint64_t>(std::max<uint64_t>(consecutiveFailures_, 1), 30));
  return std::min(maxRetryInterval_, std::trunc(2 * std::pow(2.0, exponent - 1)));
}

bool VRLBufferedOutput::endpointMissing(const std::string& description) {
  // With a limit of 3, the first two 404s return false. Only Sent and Rejected reset the count, so
  // the sequence 404, failure, 404, 404 also stops sending.
  if (++endpointMissingCount_ < kEndpointMissingLimit) {
    return false;
  }
  // Nothing in this class clears stopped_; start and resume still reload the buffer, but flush
  // then returns early.
  stopped_ = true;
  if (timer_) {
    timer_->cancel();
  }
  deliveryLog_.always(description + "; the log endpoint answered 404 " +
                      std::to_string(endpointMissingCount_) +
                      " times in a row: sending stops until the next start; the logs stay stored");
  return true;
}

void VRLBufferedOutput::continueSending() {
  if (stopped_) {
    return;
  }
  // With a logLimit of 100, 130 waiting logs send the next chunk now; 40 waiting logs go now only
  // if a flush was asked for during the write, otherwise on the timer.
  if (buffer_.size() >= logLimit_ || (flushWanted_ && !buffer_.empty())) {
    flush();
  } else if (!buffer_.empty()) {
    setUpTimerIfNeeded();
  }
}

void VRLBufferedOutput::writeChunk(const VRLBufferedOutputChunk& chunk, WriteCompletion completion) {
  (void)chunk;
  // Used as is, every chunk counts as sent and its logs leave the store.
  completion(VRLWriteResult::sent());
}

void VRLBufferedOutput::endChunk(const VRLBufferedOutputChunk& chunk) {
  for (const VRLLog& log : chunk.logs()) {
    inFlight_.erase(log.identifier());
    trimmedInFlight_.erase(log.identifier());
  }
  logStore().releaseLogs(chunk.logs(), *this);
  // Cleared last, so the next flush can take a new chunk.
  chunkInFlight_ = false;
}

void VRLBufferedOutput::returnChunkToBuffer(const VRLBufferedOutputChunk& chunk) {
  // In front and in order: the logs were the oldest waiting, and the server gets them in order.
  std::vector<VRLLog> kept;
  for (const VRLLog& log : chunk.logs()) {
    // Logs the store trimmed while the chunk was out are left out; the trim's record at the
    // buffer's end already counts them.
    if (trimmedInFlight_.count(log.identifier()) == 0) {
      kept.push_back(log);
    }
  }
  // With the buffer [d, e] and the chunk [a, b, c], where b was trimmed, the buffer becomes [a, c,
  // d, e].
  buffer_.insert(buffer_.begin(), kept.begin(), kept.end());
  endChunk(chunk);
}

void VRLBufferedOutput::removeWrittenChunk(const std::shared_ptr<VRLBufferedOutputChunk>& chunk, Task then) {
  // endChunk waits for the store to confirm the removal, so a reload in between still skips these
  // logs through inFlight_.
  logStore().removeLogs(chunk->logs(), *this,
                        [this, watch = weakFactory_.weakPtr(), chunk, then = std::move(then)] {
                          if (!watch) {
                            return;
                          }
                          endChunk(*chunk);
                          postNotification(VRLBufferedOutputDidSuccessWriteChunkNotification);
                          if (then) {
                            then();
                          }
                        });
}

void VRLBufferedOutput::discardLogs(const std::vector<VRLLog>& logs) {
  std::unordered_set<std::string> discarded;
  for (const VRLLog& log : logs) {
    discarded.insert(log.identifier());
  }
  // Removal is by identifier, so every buffered copy goes; logs in the chunk in flight are not in
  // the buffer and only leave the store.
  std::erase_if(buffer_, [&](const VRLLog& log) { return discarded.count(log.identifier()) > 0; });
  logStore().removeLogs(logs, *this);
}

void VRLBufferedOutput::applyTrim(const VRLStoreTrim& trim) {
  std::unordered_set<std::string> removed(trim.removedIdentifiers.begin(), trim.removedIdentifiers.end());
  // Dropped logs in the chunk in flight are only marked: they stay in the chunk and are kept out
  // of the buffer if the chunk comes back.
  for (const std::string& identifier : trim.removedIdentifiers) {
    if (inFlight_.count(identifier) > 0) {
      trimmedInFlight_.insert(identifier);
    }
  }
  // The dropped are the oldest, so mostly at the front: take those off without a pass over all.
  size_t left = removed.size();
  while (left > 0 && !buffer_.empty() && removed.count(buffer_.front().identifier()) > 0) {
    buffer_.pop_front();
    --left;
  }
  if (left > 0) {
    std::erase_if(buffer_, [&](const VRLLog& log) { return removed.count(log.identifier()) > 0; });
  }
  // The record counting the dropped logs goes last, after the newest waiting log.
  buffer_.push_back(trim.record);
}

void VRLBufferedOutput::retrieveLogs(RetrieveCompletion completion) {
  // Emptied first, so the logs the store returns are not appended next to copies already waiting.
  buffer_.clear();
  logStore().retrieveLogsForOutput(*this, std::move(completion));
}

void VRLBufferedOutput::start() { reload(VRLBufferedOutputDidStartNotification, true); }

void VRLBufferedOutput::resume() { reload(VRLBufferedOutputDidResumeNotification, false); }

void VRLBufferedOutput::reload(const char* notification, bool truncate) {
  // Taken before the asynchronous retrieve, so an answer from an older reload can be recognised
  // and ignored.
  const uint64_t generation = ++reloadGeneration_;
  suspended_ = false;
  retrieveLogs(
      [this, watch = weakFactory_.weakPtr(), generation, notification, truncate](std::vector<VRLLog> logs) {
        if (!watch) {
          return;
        }
        postNotification(notification);
        // A later reload emptied the buffer again and will bring these logs itself; a suspended
        // output keeps them in the store for the next start or resume. (A flush timer that
        // fired meanwhile is no suspension: the logs would wait for the next log otherwise.)
        if (generation != reloadGeneration_ || suspended_) {
          return;
        }
        appendRetrieved(std::move(logs));
        // Only start passes truncate, so a subclass cuts the reloaded backlog on each start but
        // not on resume.
        if (truncate) {
          truncateBufferedLogs();
        }
        // Sends at once instead of waiting for the timer.
        flush();
      });
  // Armed right away as well, so logs that arrive before the store answers still get flushed.
  setUpTimerIfNeeded();
}

void VRLBufferedOutput::appendRetrieved(std::vector<VRLLog> logs) {
  for (VRLLog& log : logs) {
    // Logs of a chunk still in flight are still stored and come back from the store; they are
    // skipped here.
    if (inFlight_.count(log.identifier()) == 0) {
      buffer_.push_back(std::move(log));
    }
  }
}

void VRLBufferedOutput::suspend() {
  // Only the flush or ping timer is cancelled; retry timers and a chunk in flight carry on.
  suspended_ = true;
  if (timer_) {
    timer_->cancel();
  }
}

}  // namespace tw
