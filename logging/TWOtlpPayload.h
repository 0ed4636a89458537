#pragma once

#include <optional>
#include <string>
#include <vector>

#include "logging/pipeline/VRLLog.h"
#include "platform/Json.h"

namespace tw {

// The two OTLP/JSON shapes a log request can take.
enum class TWOtlpPayloadFormat {
  // resourceLogs[].instrumentationLibraryLogs[].logs[]: what the application server has always
  // read. Current OTLP receivers find no records in it.
  Legacy,
  // resourceLogs[].scopeLogs[].logRecords[], with 64-bit integers as JSON strings, as the OTLP
  // JSON encoding of the current protocol has it.
  Current,
};

// Builds the body of one OTLP log request from the stored records of a chunk. Records are stored
// in one shape whatever the setting (so a change of setting also applies to logs stored by an
// earlier run) and turned into the current shape only here.
class TWOtlpPayload {
 public:
  static constexpr const char* kScopeName = "tidewell-logger-plugin";
  static constexpr const char* kScopeVersion = "6.1.1";

  // "legacy" or "current", in any case; absent for anything else.
  static std::optional<TWOtlpPayloadFormat> formatNamed(const std::string& name);

  // The request body: one resource with resourceAttributes (a dictionary) and the logs' records
  // in order.
  static Json build(TWOtlpPayloadFormat format, const Json& resourceAttributes,
                    const std::vector<VRLLog>& logs);

  // A stored record in the current shape: "timeUnixNano" as text, "observedTimeUnixNano" from
  // when the log was made, "name" as "eventName", integer attributes as text. A trace or span id
  // that is not 16 or 8 bytes of hexadecimal would make a receiver refuse the whole request: it
  // travels as the attribute "tidewell.trace_id" or "tidewell.span_id" instead.
  static Json currentRecord(const Json& record, VRLLog::Date observed);
  // OTLP attributes with every "intValue" as text.
  static Json currentAttributes(const Json& attributes);
};

}  // namespace tw
