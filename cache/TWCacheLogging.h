#pragma once

#include <string>

#include "logging/TWLoggerProtocol.h"

namespace tw {

// The cache logs under one module name; the shared logger may be absent, which drops the line.
inline constexpr const char* kCacheLogModule = "TWCache";

inline void cacheLogDebug(TWLoggerProtocol* logger, const std::string& message) {
  if (logger) logger->logDebug(message, kCacheLogModule);
}
inline void cacheLogInfo(TWLoggerProtocol* logger, const std::string& message) {
  if (logger) logger->logInfo(message, kCacheLogModule);
}
inline void cacheLogWarning(TWLoggerProtocol* logger, const std::string& message) {
  if (logger) logger->logWarning(message, kCacheLogModule);
}
inline void cacheLogError(TWLoggerProtocol* logger, const std::string& message) {
  if (logger) logger->logError(message, kCacheLogModule);
}

// The shared logger as a component takes it at creation (absent before the logger plug-in ran).
TWLoggerProtocol* sharedCacheLogger();

}  // namespace tw
