/*
 * Turns posted TWLog objects into pipeline logs whose record is in the Brume or OTLP shape, chosen
 * once at construction. The static brumeRecord and otlpRecord do the building, so
 * droppedLogsRecord can make records without a filter. OTLP ids are copied as given here and are
 * checked only when TWOtlpPayload builds a current-shape request.
 */
#include "logging/TWVreloFilter.h"

#include <stdexcept>

#include "device/TWDeviceInfo.h"
#include "logging/TWMergeDictionary.h"
#include "logging/TWOtelUtils.h"
#include "logging/pipeline/VRLBufferedOutput.h"
#include "logging/pipeline/VRLLogger.h"

namespace tw {

namespace {

bool isErrorLevel(TWLogLevel level) { return level == TWLogLevel::Error || level == TWLogLevel::Fatal; }

}  // namespace

TWVreloFilter::TWVreloFilter(VRLLogger& logger, std::string tagPattern,
                             std::shared_ptr<TWDeviceInfo> deviceInfo, bool useOtlp)
    : VRLFilter(logger, std::move(tagPattern)), deviceInfo_(std::move(deviceInfo)), useOtlp_(useOtlp) {
  if (!deviceInfo_) {
    throw std::invalid_argument("Missing TWDeviceInfo.");
  }
}

std::vector<VRLLog> TWVreloFilter::logsWithObject(const std::any& object, const std::string& tag,
                                                  const std::optional<std::string>& captured) {
  (void)captured;
  // The pointer form of any_cast gives null for any other held type, so such objects produce no
  // log.
  const auto* log = std::any_cast<TWLog>(&object);
  if (!log) {
    return {};
  }
  // The log's date is the logger's current date, not the TWLog's instant; a missing source becomes
  // empty text.
  return {VRLLog(tag, logger().currentDate(),
                 useOtlp_ ? getUserInfoForOtlpFormat(*log) : getUserInfoForBrumeFormat(*log),
                 log->source.value_or(""))};
}

Json TWVreloFilter::getUserInfoForBrumeFormat(const TWLog& log) const {
  return brumeRecord(log, deviceInfo_.get());
}

Json TWVreloFilter::getUserInfoForOtlpFormat(const TWLog& log) const { return otlpRecord(log); }

Json TWVreloFilter::droppedLogsRecord(uint64_t count, bool otlp) {
  const TWLog log =
      TWLog::initLogWithMessage(VRLBufferedOutput::droppedLogsMessage(count), std::string("TWLogger"),
                                TWLogLevel::Warning, Json{{"tidewell.logs.dropped", count}}, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  // Being a warning, the Brume form would get no device information anyway, and nullptr is passed
  // besides.
  return otlp ? otlpRecord(log) : brumeRecord(log, nullptr);
}

Json TWVreloFilter::brumeRecord(const TWLog& log, const TWDeviceInfo* deviceInfo) {
  Json extra = log.attributes.is_object() ? log.attributes : Json::object();
  if (isErrorLevel(log.level) && deviceInfo) {
    // Only error and fatal records with device information get it; the information is turned into
    // Json by reparsing its text dump.
    extra = mergeDictionary(extra, Json::parse(deviceInfo->getDeviceAndAppInfo().dump()));
  }
  return {
      {"instant", log.instant},          {"logType", TWLog::legacyLogTypeFromLogLevel(log.level)},
      {"message", log.message},          {"moduleName", log.source.value_or("")},
      {"stack", log.stack.value_or("")}, {"extra", std::move(extra)},
  };
}

Json TWVreloFilter::otlpRecord(const TWLog& log) {
  Json record = {
      {"timeUnixNano", log.timeUnixNano},
      {"severityNumber", TWOtelUtils::severityFromLogLevel(log.level)},
      {"severityText", TWOtelUtils::severityTextFromLogLevel(log.level)},
      {"body", {{"stringValue", log.message}}},
      {"flags", 1},
      {"droppedAttributesCount", 0},
  };
  if (log.name) {
    record["name"] = *log.name;
  }
  if (log.traceId) {
    record["traceId"] = *log.traceId;
  }
  if (log.spanId) {
    record["spanId"] = *log.spanId;
  }
  // Every OTLP record carries this visibility attribute; the exception attributes are added only
  // for error or fatal logs that have a stack, and the log's own attributes are then merged with
  // these entries.
  Json extra = {{"tidewell.otel.access.visibility", 2}};
  if (log.stack && isErrorLevel(log.level)) {
    extra["exception.message"] = log.message;
    extra["exception.stacktrace"] = *log.stack;
  }
  record["attributes"] = TWOtelUtils::otlpAttributesFromDictionary(mergeDictionary(extra, log.attributes));
  return record;
}

}  // namespace tw
