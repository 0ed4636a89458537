#pragma once

#include <atomic>
#include <memory>

#include "logging/TWLoggerEngine.h"
#include "logging/TWLoggerProtocol.h"

namespace tw {

// The shared logger: a thin facade mapping each call to a level and forwarding it to the engine.
// Absent until the first initializeWithEngine (made by the logger plug-in); components must accept
// an absent logger, whose calls are dropped.
class TWLogger final : public TWLoggerProtocol {
 public:
  // The first call creates the shared logger with engine; later calls return it unchanged.
  static TWLogger* initializeWithEngine(std::shared_ptr<TWLoggerEngine> engine);
  // The shared logger, or null before initializeWithEngine.
  static TWLogger* sharedInstance();

  // The shared logger is never destroyed: it stays usable until the process is gone.
  ~TWLogger() override;
  TWLogger(const TWLogger&) = delete;
  TWLogger& operator=(const TWLogger&) = delete;

  std::shared_ptr<TWLoggerEngine> loggerEngine() const;
  void setLoggerEngine(std::shared_ptr<TWLoggerEngine> engine);

  void logTrace(const std::string& message, const std::string& module, Extra extra = {},
                Text instant = {}) override;
  void logVerbose(const std::string& message, const std::string& module, Extra extra = {},
                  Text instant = {}) override;
  void logDebug(const std::string& message, const std::string& module, Extra extra = {},
                Text instant = {}) override;
  void logInfo(const std::string& message, const std::string& module, Extra extra = {},
               Text instant = {}) override;
  void logWarning(const std::string& message, const std::string& module, Extra extra = {},
                  Text instant = {}) override;
  void logError(const std::string& message, const std::string& module, Extra extra = {}, Text stack = {},
                Text instant = {}) override;
  void logFatal(const std::string& message, const std::string& module, Extra extra = {}, Text stack = {},
                Text instant = {}) override;
  void logError(const std::string& message, const std::string& module, Extra extra,
                const std::optional<TWLoggedException>& exception, Text instant = {}) override;
  void logFatal(const std::string& message, const std::string& module, Extra extra,
                const std::optional<TWLoggedException>& exception, Text instant = {}) override;

 private:
  explicit TWLogger(std::shared_ptr<TWLoggerEngine> engine);
  void forward(TWLogLevel level, const std::string& message, const std::string& module, const Extra& extra,
               const Text& stack, const Text& instant);

  std::atomic<std::shared_ptr<TWLoggerEngine>> engine_;
};

}  // namespace tw
