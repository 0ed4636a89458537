/*
 * Builds OTLP/JSON request bodies in the legacy or current shape from stored records. build wraps
 * the resource attributes and the records; for the current shape each record goes through
 * currentRecord, which renames and stringifies fields, checks trace and span ids and converts
 * integer attributes with currentAttributes. Every conversion works on copies, so the stored
 * records are left as they are.
 */
#include "logging/TWOtlpPayload.h"

#include <algorithm>
#include <cctype>

#include "logging/TWOtelUtils.h"

namespace tw {

namespace {

std::string lowerCase(std::string text) {
  // The lambda takes unsigned char so that bytes above 127 do not reach tolower as negative
  // values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The length is checked first: a trace id needs 32 hex digits (16 bytes), a span id 16 (8 bytes).
bool isHex(const std::string& text, size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A JSON integer as the text the OTLP JSON encoding wants for 64-bit fields.
Json integerText(const Json& value) {
  // Tested before is_number_integer, which is also true for unsigned values; strings and other
  // values come back unchanged, so converting an attribute twice gives the same result.
  if (value.is_number_unsigned()) {
    return std::to_string(value.get<uint64_t>());
  }
  if (value.is_number_integer()) {
    return std::to_string(value.get<int64_t>());
  }
  return value;
}

std::string nanosText(VRLLog::Date date) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count());
}

}  // namespace

std::optional<TWOtlpPayloadFormat> TWOtlpPayload::formatNamed(const std::string& name) {
  const std::string lower = lowerCase(name);
  if (lower == "legacy") {
    return TWOtlpPayloadFormat::Legacy;
  }
  if (lower == "current") {
    return TWOtlpPayloadFormat::Current;
  }
  return std::nullopt;
}

Json TWOtlpPayload::currentAttributes(const Json& attributes) {
  Json converted = attributes;
  // A non-array, including a missing attribute list, becomes an empty list; entries without an
  // object value holding intValue are kept as they are.
  if (!converted.is_array()) {
    return Json::array();
  }
  for (Json& attribute : converted) {
    if (attribute.is_object() && attribute.contains("value") && attribute["value"].is_object() &&
        attribute["value"].contains("intValue")) {
      attribute["value"]["intValue"] = integerText(attribute["value"]["intValue"]);
    }
  }
  return converted;
}

Json TWOtlpPayload::currentRecord(const Json& record, VRLLog::Date observed) {
  Json current = Json::object();
  Json attributes = currentAttributes(record.value("attributes", Json::array()));
  // A missing or non-string id is dropped; valid hex is kept lowercased, for example an upper-case
  // 32-digit trace id; anything else, for example "abc", is appended to the attributes as a string
  // value.
  const auto keepId = [&](const char* field, size_t hexLength, const char* attribute) {
    const auto it = record.find(field);
    if (it == record.end() || !it->is_string()) {
      return;
    }
    const std::string id = it->get<std::string>();
    if (isHex(id, hexLength)) {
      current[field] = lowerCase(id);
    } else {
      attributes.push_back({{"key", attribute}, {"value", {{"stringValue", id}}}});
    }
  };
  for (const auto& [key, value] : record.items()) {
    if (key == "timeUnixNano") {
      current[key] = integerText(value);
    } else if (key == "name") {
      current["eventName"] = value;
    } else if (key != "attributes" && key != "traceId" && key != "spanId") {
      current[key] = value;
    }
  }
  // Set after the loop, so it replaces any observedTimeUnixNano already in the stored record.
  current["observedTimeUnixNano"] = nanosText(observed);
  keepId("traceId", 32, "tidewell.trace_id");
  keepId("spanId", 16, "tidewell.span_id");
  // Assigned last, because keepId may still append to attributes.
  current["attributes"] = std::move(attributes);
  return current;
}

Json TWOtlpPayload::build(TWOtlpPayloadFormat format, const Json& resourceAttributes,
                          const std::vector<VRLLog>& logs) {
  Json attributes = TWOtelUtils::otlpAttributesFromDictionary(resourceAttributes);
  Json records = Json::array();
  for (const VRLLog& log : logs) {
    records.push_back(format == TWOtlpPayloadFormat::Current ? currentRecord(log.userInfo(), log.date())
                                                             : log.userInfo());
  }
  if (format == TWOtlpPayloadFormat::Legacy) {
    return {
        {"resourceLogs",
         Json::array({{
             {"resource", {{"attributes", std::move(attributes)}, {"droppedAttributesCount", 0}}},
             {"instrumentationLibraryLogs",
              Json::array({{{"instrumentationLibrary", {{"name", kScopeName}, {"version", kScopeVersion}}},
                            {"logs", std::move(records)}}})},
         }})}};
  }
  // Only the current shape passes the resource attributes through currentAttributes, turning their
  // integers into text.
  return {{"resourceLogs",
           Json::array({{
               {"resource", {{"attributes", currentAttributes(attributes)}, {"droppedAttributesCount", 0}}},
               {"scopeLogs", Json::array({{{"scope", {{"name", kScopeName}, {"version", kScopeVersion}}},
                                           {"logRecords", std::move(records)}}})},
           }})}};
}

}  // namespace tw
