/*
 * Records every log call as an Entry under a mutex, so tests can read back levels, messages,
 * modules, extras and stacks from any thread. Trace to Warning calls store no stack. The Error and
 * Fatal calls keep the text stack argument, or an exception's call stack joined by newlines. The
 * final Text argument of each call is ignored.
 */
#pragma once

#include <mutex>
#include <vector>

#include "logging/TWLogLevel.h"
#include "logging/TWLoggerProtocol.h"

namespace tw::test {

// A logger that remembers every call, for components that take their logger by injection.
class RecordingLogger final : public TWLoggerProtocol {
 public:
  // stack holds the stack text passed to Error or Fatal, the joined exception call stack, or
  // nullopt.
  struct Entry {
    TWLogLevel level;
    std::string message;
    std::string module;
    Extra extra;
    Text stack;
  };

  void logTrace(const std::string& m, const std::string& mod, Extra e = {}, Text = {}) override {
    record(TWLogLevel::Trace, m, mod, e, {});
  }
  void logVerbose(const std::string& m, const std::string& mod, Extra e = {}, Text = {}) override {
    record(TWLogLevel::Verbose, m, mod, e, {});
  }
  void logDebug(const std::string& m, const std::string& mod, Extra e = {}, Text = {}) override {
    record(TWLogLevel::Debug, m, mod, e, {});
  }
  void logInfo(const std::string& m, const std::string& mod, Extra e = {}, Text = {}) override {
    record(TWLogLevel::Info, m, mod, e, {});
  }
  void logWarning(const std::string& m, const std::string& mod, Extra e = {}, Text = {}) override {
    record(TWLogLevel::Warning, m, mod, e, {});
  }
  void logError(const std::string& m, const std::string& mod, Extra e = {}, Text s = {}, Text = {}) override {
    record(TWLogLevel::Error, m, mod, e, s);
  }
  void logFatal(const std::string& m, const std::string& mod, Extra e = {}, Text s = {}, Text = {}) override {
    record(TWLogLevel::Fatal, m, mod, e, s);
  }
  void logError(const std::string& m, const std::string& mod, Extra e,
                const std::optional<TWLoggedException>& x, Text = {}) override {
    record(TWLogLevel::Error, m, mod, e, joined(x));
  }
  void logFatal(const std::string& m, const std::string& mod, Extra e,
                const std::optional<TWLoggedException>& x, Text = {}) override {
    record(TWLogLevel::Fatal, m, mod, e, joined(x));
  }

  // Returns a copy made under the lock, so callers can inspect it while other threads keep
  // logging.
  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // The messages logged at level, in order.
  std::vector<std::string> messages(TWLogLevel level) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& entry : entries_) {
      if (entry.level == level) {
        out.push_back(entry.message);
      }
    }
    return out;
  }

 private:
  // No exception gives nullopt. A call stack of "a", "b" gives "a\nb", and an empty call stack
  // gives an empty string rather than nullopt.
  static Text joined(const std::optional<TWLoggedException>& exception) {
    if (!exception) {
      return std::nullopt;
    }
    std::string out;
    for (const auto& line : exception->callStack) {
      out += (out.empty() ? "" : "\n") + line;
    }
    return out;
  }

  void record(TWLogLevel level, const std::string& message, const std::string& module, const Extra& extra,
              const Text& stack) {
    std::lock_guard lock(mutex_);
    entries_.push_back({level, message, module, extra, stack});
  }

  // The mutex is mutable so the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace tw::test
