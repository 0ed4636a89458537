#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Json.h"

namespace tw {

// An error that carries its call stack as text lines; the error variants of the facade log them
// joined by "\n".
struct TWLoggedException {
  std::string message;
  std::vector<std::string> callStack;
};

// The interface every component logs through. Calls are synchronous into the engine and come
// from any thread. Absent arguments are std::nullopt.
class TWLoggerProtocol {
 public:
  virtual ~TWLoggerProtocol() = default;

  using Extra = std::optional<Json>;
  using Text = std::optional<std::string>;

  virtual void logTrace(const std::string& message, const std::string& module, Extra extra = {},
                        Text instant = {}) = 0;
  virtual void logVerbose(const std::string& message, const std::string& module, Extra extra = {},
                          Text instant = {}) = 0;
  virtual void logDebug(const std::string& message, const std::string& module, Extra extra = {},
                        Text instant = {}) = 0;
  virtual void logInfo(const std::string& message, const std::string& module, Extra extra = {},
                       Text instant = {}) = 0;
  virtual void logWarning(const std::string& message, const std::string& module, Extra extra = {},
                          Text instant = {}) = 0;

  // (message, module[, extra][, stack][, instant])
  virtual void logError(const std::string& message, const std::string& module, Extra extra = {},
                        Text stack = {}, Text instant = {}) = 0;
  virtual void logFatal(const std::string& message, const std::string& module, Extra extra = {},
                        Text stack = {}, Text instant = {}) = 0;

  // (message, module[, extra], exception[, instant]); an absent exception gives an absent stack.
  virtual void logError(const std::string& message, const std::string& module, Extra extra,
                        const std::optional<TWLoggedException>& exception, Text instant = {}) = 0;
  virtual void logFatal(const std::string& message, const std::string& module, Extra extra,
                        const std::optional<TWLoggedException>& exception, Text instant = {}) = 0;
};

}  // namespace tw
