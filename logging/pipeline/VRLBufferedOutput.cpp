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

constexpr auto kTimerTolerance = std::chrono::seconds(1);

uint64_t readCount(const VRLSettings& settings, const std::string& key, uint64_t fallback) {
  const auto value = settings.number(key);
  return value && *value >= 0 ? static_cast<uint64_t>(*value) : fallback;
}

}  // namespace

VRLBufferedOutput::VRLBufferedOutput(VRLLogger& logger, std::string tagPattern)
    : VRLOutput(logger, std::move(tagPattern)) {}

VRLBufferedOutput::~VRLBufferedOutput() {
  if (timer_) {
    timer_->cancel();
  }
}

void VRLBufferedOutput::configure(const VRLSettings& settings) {
  VRLOutput::configure(settings);
  logLimit_ = std::max<uint64_t>(1, readCount(settings, "BufferedOutputLogLimit", kDefaultLogLimit));
  flushInterval_ = static_cast<double>(
      readCount(settings, "BufferedOutputFlushInterval", static_cast<uint64_t>(kDefaultFlushInterval)));
  maxRetryCount_ = readCount(settings, "BufferedOutputMaxRetryCount", kDefaultMaxRetryCount);
  buffer_.clear();
}

std::unique_ptr<Timer> VRLBufferedOutput::scheduleAfter(double seconds, Task task) {
  const auto delay = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  return RunLoop::main().scheduleTimer(delay, kTimerTolerance,
                                       [watch = lifeline_.watch(), task = std::move(task)] {
                                         if (VRLLifeline::alive(watch)) {
                                           task();
                                         }
                                       });
}

void VRLBufferedOutput::runOnMain(Task task) { mainThreadTask(std::move(task))(); }

Task VRLBufferedOutput::mainThreadTask(Task task) const {
  return [watch = lifeline_.watch(), task = std::move(task)] {
    RunLoop::main().runOrPost([watch, task] {
      if (VRLLifeline::alive(watch)) {
        task();
      }
    });
  };
}

void VRLBufferedOutput::postNotification(const char* name) const {
  NotificationCenter::defaultCenter().post(Notification{name, this, nullptr});
}

void VRLBufferedOutput::setUpTimer() {
  if (flushInterval_ <= 0) {
    flushInterval_ = 1;
  }
  timer_ = scheduleAfter(flushInterval_, [this] { tick(); });
}

void VRLBufferedOutput::setUpTimerIfNeeded() {
  if (!hasValidTimer()) {
    setUpTimer();
  }
}

void VRLBufferedOutput::tick() { flush(); }

void VRLBufferedOutput::emitLog(const VRLLog& log) {
  buffer_.push_back(log);
  logStore().addLog(log, *this, [this, watch = lifeline_.watch()] {
    if (VRLLifeline::alive(watch) && buffer_.size() >= logLimit_) {
      setUpTimerIfNeeded();
    }
  });
  setUpTimerIfNeeded();
}

void VRLBufferedOutput::flush() {
  if (buffer_.empty()) {
    return;
  }
  const size_t count = std::min<size_t>(buffer_.size(), logLimit_);
  std::vector<VRLLog> logs(std::make_move_iterator(buffer_.begin()),
                           std::make_move_iterator(buffer_.begin() + static_cast<std::ptrdiff_t>(count)));
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  for (const VRLLog& log : logs) {
    inFlight_.insert(log.identifier());
  }
  callWriteChunk(std::make_shared<VRLBufferedOutputChunk>(std::move(logs)));
  postNotification(VRLBufferedOutputDidFlushNotification);
}

VRLBufferedOutput::WriteCompletion VRLBufferedOutput::writeCompletionOnMain(
    std::function<void(bool success)> continuation) {
  return [this, watch = lifeline_.watch(), continuation = std::move(continuation)](bool success) {
    RunLoop::main().runOrPost([this, watch, continuation, success] {
      if (VRLLifeline::alive(watch)) {
        postNotification(VRLBufferedOutputDidTryWriteChunkNotification);
        continuation(success);
      }
    });
  };
}

void VRLBufferedOutput::callWriteChunk(std::shared_ptr<VRLBufferedOutputChunk> chunk) {
  writeChunk(*chunk, writeCompletionOnMain([this, chunk](bool success) {
    if (success) {
      removeWrittenChunk(chunk, [this] {
        if (!buffer_.empty()) {
          setUpTimerIfNeeded();
        }
      });
      return;
    }
    chunk->setRetryCount(chunk->retryCount() + 1);
    if (chunk->retryCount() > maxRetryCount_) {
      returnChunkToBuffer(*chunk);
      if (!buffer_.empty()) {
        setUpTimerIfNeeded();
      }
      return;
    }
    // 2, 4, 8, ... seconds: twice 2^(n-1), in whole seconds.
    const double delay = std::trunc(2 * std::pow(2.0, static_cast<double>(chunk->retryCount() - 1)));
    std::erase_if(retryTimers_, [](const auto& timer) { return !timer->isValid(); });
    retryTimers_.push_back(scheduleAfter(delay, [this, chunk] {
      postNotification(VRLBufferedOutputDidRetryWriteChunkNotification);
      callWriteChunk(chunk);
    }));
  }));
}

void VRLBufferedOutput::writeChunk(const VRLBufferedOutputChunk& chunk, WriteCompletion completion) {
  (void)chunk;
  completion(true);
}

void VRLBufferedOutput::returnChunkToBuffer(const VRLBufferedOutputChunk& chunk) {
  for (const VRLLog& log : chunk.logs()) {
    inFlight_.erase(log.identifier());
    buffer_.push_back(log);
  }
}

void VRLBufferedOutput::removeWrittenChunk(const std::shared_ptr<VRLBufferedOutputChunk>& chunk, Task then) {
  logStore().removeLogs(chunk->logs(), *this,
                        [this, watch = lifeline_.watch(), chunk, then = std::move(then)] {
                          if (!VRLLifeline::alive(watch)) {
                            return;
                          }
                          for (const VRLLog& log : chunk->logs()) {
                            inFlight_.erase(log.identifier());
                          }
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
  std::erase_if(buffer_, [&](const VRLLog& log) { return discarded.count(log.identifier()) > 0; });
  logStore().removeLogs(logs, *this);
}

void VRLBufferedOutput::retrieveLogs(RetrieveCompletion completion) {
  buffer_.clear();
  logStore().retrieveLogsForOutput(*this, std::move(completion));
}

void VRLBufferedOutput::start() { reload(VRLBufferedOutputDidStartNotification, true); }

void VRLBufferedOutput::resume() { reload(VRLBufferedOutputDidResumeNotification, false); }

void VRLBufferedOutput::reload(const char* notification, bool truncate) {
  const uint64_t generation = ++reloadGeneration_;
  retrieveLogs(
      [this, watch = lifeline_.watch(), generation, notification, truncate](std::vector<VRLLog> logs) {
        if (!VRLLifeline::alive(watch)) {
          return;
        }
        postNotification(notification);
        // A later reload emptied the buffer again and will bring these logs itself; a suspended
        // output keeps them in the store for the next start or resume.
        if (generation != reloadGeneration_ || !hasValidTimer()) {
          return;
        }
        appendRetrieved(std::move(logs));
        if (truncate) {
          truncateBufferedLogs();
        }
        flush();
      });
  setUpTimerIfNeeded();
}

void VRLBufferedOutput::appendRetrieved(std::vector<VRLLog> logs) {
  for (VRLLog& log : logs) {
    if (inFlight_.count(log.identifier()) == 0) {
      buffer_.push_back(std::move(log));
    }
  }
}

void VRLBufferedOutput::suspend() {
  if (timer_) {
    timer_->cancel();
  }
}

}  // namespace tw
