#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "logging/pipeline/VRLBufferedOutputChunk.h"
#include "logging/pipeline/VRLLifeline.h"
#include "logging/pipeline/VRLOutput.h"
#include "platform/RunLoop.h"

namespace tw {

// An output that stores every log before anything else, sends logs in chunks of at most logLimit
// on a flush timer, retries a failed chunk after 2, 4, 8, ... seconds (maxRetryCount times) and
// then puts its logs back at the end of the buffer. Logs leave the store only after a successful
// write, so logs left over by an earlier run are sent after the next start.
//
// Everything runs on the main thread: timers, store completions and the completion of writeChunk
// (which subclasses may call from any thread) are brought there. Logs that are in a chunk being
// written are never loaded into the buffer a second time by start or resume.
class VRLBufferedOutput : public VRLOutput {
 public:
  using WriteCompletion = std::function<void(bool success)>;
  using RetrieveCompletion = std::function<void(std::vector<VRLLog> logs)>;

  static constexpr uint64_t kDefaultLogLimit = 5;
  static constexpr double kDefaultFlushInterval = 10;
  static constexpr uint64_t kDefaultMaxRetryCount = 3;

  VRLBufferedOutput(VRLLogger& logger, std::string tagPattern);
  ~VRLBufferedOutput() override;

  std::string typeName() const override { return "VRLBufferedOutput"; }

  // Reads "BufferedOutputLogLimit", "BufferedOutputFlushInterval" (whole seconds) and
  // "BufferedOutputMaxRetryCount"; starts with an empty buffer.
  void configure(const VRLSettings& settings) override;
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
  // Takes at most logLimit logs off the front of the buffer and writes them as one chunk.
  void flush();
  virtual void callWriteChunk(std::shared_ptr<VRLBufferedOutputChunk> chunk);
  // Sends chunk; the base succeeds at once. completion may be called on any thread.
  virtual void writeChunk(const VRLBufferedOutputChunk& chunk, WriteCompletion completion);
  virtual void truncateBufferedLogs() {}

  const std::deque<VRLLog>& buffer() const { return buffer_; }
  uint64_t logLimit() const { return logLimit_; }
  double flushInterval() const { return flushInterval_; }
  uint64_t maxRetryCount() const { return maxRetryCount_; }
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
  WriteCompletion writeCompletionOnMain(std::function<void(bool success)> continuation);
  // Puts the chunk's logs back at the end of the buffer (they are still stored).
  void returnChunkToBuffer(const VRLBufferedOutputChunk& chunk);
  // Removes a written chunk's logs from the store; then posts
  // VRLBufferedOutputDidSuccessWriteChunkNotification and runs then on the main thread.
  void removeWrittenChunk(const std::shared_ptr<VRLBufferedOutputChunk>& chunk, Task then);
  // Removes logs that will never be sent from the buffer and the store.
  void discardLogs(const std::vector<VRLLog>& logs);
  void postNotification(const char* name) const;

 private:
  void reload(const char* notification, bool truncate);
  void appendRetrieved(std::vector<VRLLog> logs);

  std::deque<VRLLog> buffer_;
  uint64_t logLimit_ = kDefaultLogLimit;
  double flushInterval_ = kDefaultFlushInterval;
  uint64_t maxRetryCount_ = kDefaultMaxRetryCount;
  std::unique_ptr<Timer> timer_;
  std::vector<std::unique_ptr<Timer>> retryTimers_;
  // Identifiers of logs taken into a chunk and neither back in the buffer nor removed from the
  // store yet; a reload from the store skips them so no log is sent twice.
  std::unordered_set<std::string> inFlight_;
  // Counts reloads: only the answer of the latest one fills the buffer.
  uint64_t reloadGeneration_ = 0;
  VRLLifeline lifeline_;
};

}  // namespace tw
