/*
 * Reads typed values out of the settings map: find looks the key up, and number, boolean and
 * string each try exact stored types in turn, then a JSON value of the matching kind, and give
 * nothing when none fits. boolean falls back on number, so a stored 0 reads as false and 2 as
 * true.
 */
#include "logging/pipeline/VRLSettings.h"

#include <cstdint>

namespace tw {

namespace {

// std::any_cast matches only the exact stored type, with no conversion between integer types, so
// each arithmetic type needs its own attempt; on a match the number is widened to double into out.
template <typename T>
bool readAs(const std::any& value, double& out) {
  if (const T* number = std::any_cast<T>(&value)) {
    out = static_cast<double>(*number);
    return true;
  }
  return false;
}

}  // namespace

// Null when the key is absent; otherwise points at the value inside the map.
const std::any* VRLSettings::find(const std::string& key) const {
  const auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

std::optional<double> VRLSettings::number(const std::string& key) const {
  const std::any* value = find(key);
  if (!value) {
    return std::nullopt;
  }
  double out = 0;
  // A stored bool matches none of these types, which is why booleans are not numbers here.
  if (readAs<int>(*value, out) || readAs<unsigned>(*value, out) || readAs<long>(*value, out) ||
      readAs<unsigned long>(*value, out) || readAs<long long>(*value, out) ||
      readAs<unsigned long long>(*value, out) || readAs<double>(*value, out) || readAs<float>(*value, out)) {
    return out;
  }
  // A JSON number of any form, integer or floating, is read as a double.
  if (const Json* json = std::any_cast<Json>(value); json && json->is_number()) {
    return json->get<double>();
  }
  return std::nullopt;
}

std::optional<bool> VRLSettings::boolean(const std::string& key) const {
  const std::any* value = find(key);
  if (!value) {
    return std::nullopt;
  }
  if (const bool* flag = std::any_cast<bool>(value)) {
    return *flag;
  }
  if (const Json* json = std::any_cast<Json>(value); json && json->is_boolean()) {
    return json->get<bool>();
  }
  // Only reached when the value is neither a bool nor a JSON boolean: 0.5 gives true, a JSON 0
  // gives false.
  if (const auto n = number(key)) {
    return *n != 0;
  }
  return std::nullopt;
}

std::optional<std::string> VRLSettings::string(const std::string& key) const {
  const std::any* value = find(key);
  if (!value) {
    return std::nullopt;
  }
  if (const std::string* text = std::any_cast<std::string>(value)) {
    return *text;
  }
  // A null const char* gives nothing instead of building a string from a null pointer.
  if (const char* const* text = std::any_cast<const char*>(value); text && *text) {
    return std::string(*text);
  }
  if (const Json* json = std::any_cast<Json>(value); json && json->is_string()) {
    return json->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace tw
