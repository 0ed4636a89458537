#pragma once

#include <optional>
#include <string>

#include "logging/TWLogLevel.h"
#include "platform/Json.h"

namespace tw {

// Receives every facade call. Any thread.
class TWLoggerEngine {
 public:
  virtual ~TWLoggerEngine() = default;

  virtual void processLog(const std::string& message, const std::optional<std::string>& module,
                          const std::optional<std::string>& stack, TWLogLevel level,
                          const std::optional<Json>& extra, const std::optional<std::string>& instant) = 0;

  // The full form; note the instant comes first.
  virtual void processLog(const std::optional<std::string>& instant, const std::string& message,
                          const std::optional<std::string>& source, TWLogLevel level,
                          const std::optional<Json>& attributes, const std::optional<std::string>& stack,
                          const std::optional<std::string>& name, const std::optional<std::string>& traceId,
                          const std::optional<std::string>& spanId) = 0;

  // Blocks until the logs the engine has taken so far are stored where they outlive the process.
  // For a process about to end; engines that store nothing have nothing to wait for.
  virtual void waitUntilStored() {}
};

}  // namespace tw
