#pragma once

#include <cstdint>
#include <string>

#include "logging/TWLogLevel.h"
#include "platform/Json.h"

namespace tw {

// Conversions for OpenTelemetry log records in OTLP/JSON form.
class TWOtelUtils {
 public:
  // The OpenTelemetry severity number of a level (TRACE 1, TRACE2 2, DEBUG 5, INFO 9, WARN 13,
  // ERROR 17, FATAL 21); 1 for a number that is no level.
  static int64_t severityFromLogLevel(TWLogLevel level);
  // The platform's severity text: "trace" up to debug, "general" for info and warning, "error"
  // for error and fatal, "trace" for a number that is no level.
  static std::string severityTextFromLogLevel(TWLogLevel level);
  // [{"key": k, "value": {"stringValue" | "boolValue" | "intValue" | "doubleValue": v}}] for each
  // entry of dictionary; other values (objects, arrays, null) are left out.
  static Json otlpAttributesFromDictionary(const Json& dictionary);
};

}  // namespace tw
