#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "logging/TWLogLevel.h"
#include "platform/Json.h"

namespace tw {

// One log record as the logger engine posts it into the pipeline.
class TWLog {
 public:
  // Builds a record. attributes default to an empty object; a missing instant is the current
  // time. timeUnixNano is the instant in nanoseconds at millisecond precision, 0 when the instant
  // is not in the instant format (the text is kept as given).
  static TWLog initLogWithMessage(std::string message, std::optional<std::string> source, TWLogLevel level,
                                  std::optional<Json> attributes, std::optional<std::string> stack,
                                  std::optional<std::string> name, std::optional<std::string> traceId,
                                  std::optional<std::string> spanId, std::optional<std::string> instant);

  // The server's legacy type: "error" for error and fatal, "general" for every other level.
  static std::string legacyLogTypeFromLogLevel(TWLogLevel level);

  std::string instant;
  TWLogLevel level = TWLogLevel::Info;
  std::string message;
  std::optional<std::string> source;
  std::optional<std::string> stack;
  std::optional<std::string> name;
  std::optional<std::string> traceId;
  std::optional<std::string> spanId;
  Json attributes = Json::object();
  int64_t timeUnixNano = 0;
};

}  // namespace tw
