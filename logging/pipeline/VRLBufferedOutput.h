#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "logging/pipeline/VRLBufferedOutputChunk.h"
#include "logging/pipeline/VRLBufferedOutputOptions.h"
#include "logging/pipeline/VRLDeliveryLog.h"
#include "logging/pipeline/VRLLogStore.h"
#include "logging/pipeline/VRLOutput.h"
#include "logging/pipeline/VRLWriteResult.h"
#include "platform/RunLoop.h"
#include "platform/WeakPtr.h"

namespace tw {

// An output that stores every log before anything else and sends logs in chunks of at most
// logLimit, one chunk in flight at a time. A flush timer starts sending; while the backlog holds
// a whole chunk more, chunks go back to back. A failed chunk is retried after 2, 4, 8, ...
// seconds (maxRetryCount times), then its logs go back to the front of the buffer and the next
// attempt waits for the back-off, which keeps doubling across chunks up to maxRetryInterval; a
// Retry-After from the server sets the wait instead. A chunk the server refuses for good is
// dropped; an endpoint that answers 404 a few times over stops sending until the next start.
// Logs leave the store only after a successful write (or a refusal), so logs left over by an
// earlier run are sent after the next start.
//
// The store keeps at most maxStoredLogs logs and maxStoredBytes bytes of this output: past that
// it drops the oldest in the transaction that stored the newest and keeps one record counting
// them (made by droppedLogsRecord), which is sent like any log.
//
// Everything runs on the main thread: timers, store completions and the completion of writeChunk
// (which subclasses may call from any thread) are brought there. Logs that are in a chunk being
// written are never loaded into the buffer a second time by start or resume.
class VRLBufferedOutput : public VRLOutput {
 public:
  using WriteCompletion = std::function<void(VRLWriteResult result)>;
  using RetrieveCompletion = std::function<void(std::vector<VRLLog> logs)>;

  // 404 answers in a row after which sending stops until the next start.
  static constexpr int kEndpointMissingLimit = 3;

  VRLBufferedOutput(VRLLogger& logger, std::string tagPattern, const VRLBufferedOutputOptions& options = {});
  ~VRLBufferedOutput() override;

  std::string typeName() const override { return "VRLBufferedOutput"; }

  // Starts with an empty buffer and bounds the output's logs in the store.
  void configure() override;
  void start() override;
  void resume() override;
  void suspend() override;
  void emitLog(const VRLLog& log) override;

  // Arms the flush timer unless a valid one is pending.
  void setUpTimerIfNeeded();
  // Arms a new flush timer of flushInterval seconds (at least 1).
  virtual void setUpTimer();
  void tick();
  // Empties the buffer and asks the store for this output's logs.
  void retrieveLogs(RetrieveCompletion completion);
  // Takes at most logLimit logs off the front of the buffer and writes them as one chunk, unless a
  // chunk is in flight or sending has stopped.
  void flush();
  virtual void callWriteChunk(std::shared_ptr<VRLBufferedOutputChunk> chunk);
  // Sends chunk; the base succeeds at once. completion may be called on any thread.
  virtual void writeChunk(const VRLBufferedOutputChunk& chunk, WriteCompletion completion);
  virtual void truncateBufferedLogs() {}
  // Makes the record standing for the logs the store dropped, in this output's format. The
  // maker runs on the store's queue and may outlive the output: it must hold what it needs.
  virtual VRLLogStore::DroppedRecordMaker droppedLogsRecordMaker() const;
  // "<count> logs were dropped: the store was full".
  static std::string droppedLogsMessage(uint64_t count);

  const std::deque<VRLLog>& buffer() const { return buffer_; }
  uint64_t logLimit() const { return logLimit_; }
  double flushInterval() const { return flushInterval_; }
  uint64_t maxRetryCount() const { return maxRetryCount_; }
  double maxRetryInterval() const { return maxRetryInterval_; }
  const VRLStoreLimits& storeLimits() const { return storeLimits_; }
  // Failed writes since the last success.
  uint64_t consecutiveFailures() const { return consecutiveFailures_; }
  // A chunk is being written or waits for its retry.
  bool chunkInFlight() const { return chunkInFlight_; }
  // Sending stopped for the rest of the run (the endpoint does not exist).
  bool sendingStopped() const { return stopped_; }
  // A flush (or, in subclasses, ping) timer is pending.
  bool hasValidTimer() const { return timer_ && timer_->isValid(); }

 protected:
  std::deque<VRLLog>& mutableBuffer() { return buffer_; }
  void setFlushInterval(double seconds) { flushInterval_ = seconds; }
  // Replaces the stored timer (the output's one pending flush or ping timer).
  void setTimer(std::unique_ptr<Timer> timer) { timer_ = std::move(timer); }
  // Schedules task on the main loop after seconds; it does not run once this output is gone.
  std::unique_ptr<Timer> scheduleAfter(double seconds, Task task);
  // Runs task on the main thread (now when already there), unless this output is gone by then.
  void runOnMain(Task task);
  // A callable for any thread, even after this output is gone, that runs task on the main thread
  // while this output lives. Made on the main thread.
  Task mainThreadTask(Task task) const;
  // Wraps a write completion so that it continues on the main thread while this output lives and
  // posts VRLBufferedOutputDidTryWriteChunkNotification first.
  WriteCompletion writeCompletionOnMain(std::function<void(const VRLWriteResult& result)> continuation);
  // Puts the chunk's logs back at the front of the buffer, in order (they are still stored), and
  // ends the chunk.
  void returnChunkToBuffer(const VRLBufferedOutputChunk& chunk);
  // Removes a written chunk's logs from the store; then posts
  // VRLBufferedOutputDidSuccessWriteChunkNotification, ends the chunk and runs then on the main
  // thread.
  void removeWrittenChunk(const std::shared_ptr<VRLBufferedOutputChunk>& chunk, Task then);
  // After a success: the next chunk at once while a whole one waits, else on the flush timer.
  void continueSending();
  // The chunk was sent: its logs leave the store, the failures are forgotten, sending goes on.
  void chunkSent(const std::shared_ptr<VRLBufferedOutputChunk>& chunk);
  // The server refused the chunk for good: its logs are dropped with one line, sending goes on.
  void chunkRejected(const std::shared_ptr<VRLBufferedOutputChunk>& chunk, const VRLWriteResult& result);
  // Counts a 404; true once kEndpointMissingLimit came in a row: then sending has stopped, with one
  // line saying so. The caller reports the 404s before that as failures.
  bool endpointMissing(const std::string& description);
  // Any answer but a 404 ends a run of them.
  void endpointAnswered() { endpointMissingCount_ = 0; }
  // The wait before the next attempt after consecutiveFailures failures: 2^n seconds up to
  // maxRetryInterval, or what the server asked for.
  double retryDelay(std::optional<double> retryAfter) const;
  // Replaces the pending timer by one that flushes after seconds.
  void armFlushTimer(double seconds);
  void noteFailure() { ++consecutiveFailures_; }
  void forgetFailures() { consecutiveFailures_ = 0; }
  // Removes logs that will never be sent from the buffer and the store.
  void discardLogs(const std::vector<VRLLog>& logs);
  void postNotification(const char* name) const;
  VRLDeliveryLog& deliveryLog() { return deliveryLog_; }

 private:
  void reload(const char* notification, bool truncate);
  void appendRetrieved(std::vector<VRLLog> logs);
  void handleWriteResult(const std::shared_ptr<VRLBufferedOutputChunk>& chunk, const VRLWriteResult& result);
  void chunkFailed(const std::shared_ptr<VRLBufferedOutputChunk>& chunk, const VRLWriteResult& result);
  // Ends the chunk in flight: its logs are no longer held.
  void endChunk(const VRLBufferedOutputChunk& chunk);
  void applyTrim(const VRLStoreTrim& trim);

  std::deque<VRLLog> buffer_;
  uint64_t logLimit_;
  double flushInterval_;
  uint64_t maxRetryCount_;
  double maxRetryInterval_;
  VRLStoreLimits storeLimits_;
  bool chunkInFlight_ = false;
  // A flush came while a chunk was in flight.
  bool flushWanted_ = false;
  bool suspended_ = false;
  bool stopped_ = false;
  uint64_t consecutiveFailures_ = 0;
  int endpointMissingCount_ = 0;
  // Logs of the chunk in flight that the store dropped meanwhile: counted as dropped, so they
  // do not come back to the buffer if the chunk fails.
  std::unordered_set<std::string> trimmedInFlight_;
  VRLDeliveryLog deliveryLog_;
  std::optional<VRLLogStore::BoundKey> boundKey_;
  std::unique_ptr<Timer> timer_;
  std::vector<std::unique_ptr<Timer>> retryTimers_;
  // Identifiers of logs taken into a chunk and neither back in the buffer nor removed from the
  // store yet; a reload from the store skips them so no log is sent twice.
  std::unordered_set<std::string> inFlight_;
  // Counts reloads: only the answer of the latest one fills the buffer.
  uint64_t reloadGeneration_ = 0;
  // Last, so queued work finds the object gone from the start of its destruction.
  WeakPtrFactory<VRLBufferedOutput> weakFactory_{this};
};

}  // namespace tw
