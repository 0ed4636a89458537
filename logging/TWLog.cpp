#include "logging/TWLog.h"

#include <chrono>

#include "logging/TWLogInstant.h"

namespace tw {

namespace {

// Whole milliseconds are taken as integers rather than through floating-point seconds, which
// would turn some instants into the millisecond before them.
int64_t unixNanoOfInstant(const std::string& instant) {
  const auto date = dateFromISO8061String(instant);
  if (!date) {
    return 0;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date->time_since_epoch()).count();
  return static_cast<int64_t>(ms) * 1'000'000;
}

}  // namespace

TWLog TWLog::initLogWithMessage(std::string message, std::optional<std::string> source, TWLogLevel level,
                                std::optional<Json> attributes, std::optional<std::string> stack,
                                std::optional<std::string> name, std::optional<std::string> traceId,
                                std::optional<std::string> spanId, std::optional<std::string> instant) {
  TWLog log;
  log.level = level;
  log.message = std::move(message);
  log.source = std::move(source);
  log.stack = std::move(stack);
  log.name = std::move(name);
  log.traceId = std::move(traceId);
  log.spanId = std::move(spanId);
  // A JSON null from the page means no attributes as well.
  log.attributes = attributes && !attributes->is_null() ? std::move(*attributes) : Json::object();
  log.instant = instant ? std::move(*instant) : *ISO8061StringFromDate(std::chrono::system_clock::now());
  log.timeUnixNano = unixNanoOfInstant(log.instant);
  return log;
}

std::string TWLog::legacyLogTypeFromLogLevel(TWLogLevel level) {
  return level == TWLogLevel::Error || level == TWLogLevel::Fatal ? "error" : "general";
}

}  // namespace tw
