/*
 * Logger engine that copies each call of the short processLog form into calls_ and only counts
 * calls of the full nine-argument form. Both writes and both readers take the same mutex, so
 * logging threads and the test can use it concurrently. calls() returns a snapshot copy.
 */
#pragma once

#include <mutex>
#include <vector>

#include "logging/TWLoggerEngine.h"

namespace tw::test {

// Remembers every call of the short processLog form.
class RecordingLoggerEngine final : public TWLoggerEngine {
 public:
  struct Call {
    std::string message;
    std::optional<std::string> module;
    std::optional<std::string> stack;
    TWLogLevel level;
    std::optional<Json> extra;
    std::optional<std::string> instant;
  };

  void processLog(const std::string& message, const std::optional<std::string>& module,
                  const std::optional<std::string>& stack, TWLogLevel level, const std::optional<Json>& extra,
                  const std::optional<std::string>& instant) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({message, module, stack, level, extra, instant});
  }

  // The arguments are ignored. Tests can only check how often this form was used.
  void processLog(const std::optional<std::string>&, const std::string&, const std::optional<std::string>&,
                  TWLogLevel, const std::optional<Json>&, const std::optional<std::string>&,
                  const std::optional<std::string>&, const std::optional<std::string>&,
                  const std::optional<std::string>&) override {
    std::lock_guard lock(mutex_);
    ++fullFormCalls_;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int fullFormCalls() const {
    std::lock_guard lock(mutex_);
    return fullFormCalls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  int fullFormCalls_ = 0;
};

}  // namespace tw::test
