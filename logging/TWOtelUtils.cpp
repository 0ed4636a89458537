/*
 * Maps log levels to OpenTelemetry severity numbers and texts, and turns a flat JSON dictionary
 * into the OTLP attribute list of key/value objects, choosing the typed value field from each
 * entry's JSON type; numbers go through numberValue, which picks between an integer and a double
 * field.
 */
#include "logging/TWOtelUtils.h"

#include <cmath>
#include <limits>

namespace tw {

int64_t TWOtelUtils::severityFromLogLevel(TWLogLevel level) {
  switch (level) {
    case TWLogLevel::Trace:
      return 1;
    case TWLogLevel::Verbose:
      return 2;
    case TWLogLevel::Debug:
      return 5;
    case TWLogLevel::Info:
      return 9;
    case TWLogLevel::Warning:
      return 13;
    case TWLogLevel::Error:
      return 17;
    case TWLogLevel::Fatal:
      return 21;
  }
  // Reached only for a level value outside the enumerators, for example one cast from a number.
  return 1;
}

std::string TWOtelUtils::severityTextFromLogLevel(TWLogLevel level) {
  switch (level) {
    case TWLogLevel::Info:
    case TWLogLevel::Warning:
      return "general";
    case TWLogLevel::Error:
    case TWLogLevel::Fatal:
      return "error";
    case TWLogLevel::Trace:
    case TWLogLevel::Verbose:
    case TWLogLevel::Debug:
      break;
  }
  return "trace";
}

namespace {

// A whole number that fits a signed 64-bit integer goes out as "intValue"; everything else that
// is a number as "doubleValue" (a value beyond the integer range would not survive the cast).
Json numberValue(const Json& value) {
  // is_number_integer is also true for unsigned values, so those are excluded here and handled
  // next with their own range check.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return {{"intValue", value.get<int64_t>()}};
  }
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return {{"intValue", static_cast<int64_t>(number)}};
    }
    return {{"doubleValue", static_cast<double>(number)}};
  }
  const double number = value.get<double>();
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // fmod gives NaN for NaN and infinities, so those stay doubles; for example 3.0 becomes intValue
  // 3, 2.5 stays doubleValue, and 1e19 stays doubleValue because it is not below 2^63.
  if (std::fmod(number, 1.0) == 0 && number >= -kLimit && number < kLimit) {
    return {{"intValue", static_cast<int64_t>(number)}};
  }
  return {{"doubleValue", number}};
}

}  // namespace

Json TWOtelUtils::otlpAttributesFromDictionary(const Json& dictionary) {
  Json attributes = Json::array();
  // Anything other than an object, including null or an array, yields an empty attribute list.
  if (!dictionary.is_object()) {
    return attributes;
  }
  for (const auto& [key, value] : dictionary.items()) {
    Json converted;
    if (value.is_string()) {
      converted = {{"stringValue", value}};
    } else if (value.is_boolean()) {
      converted = {{"boolValue", value}};
    } else if (value.is_number()) {
      converted = numberValue(value);
    } else {
      continue;
    }
    attributes.push_back({{"key", key}, {"value", std::move(converted)}});
  }
  return attributes;
}

}  // namespace tw
