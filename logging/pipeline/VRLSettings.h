#pragma once

#include <any>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/Json.h"

namespace tw {

// The settings dictionary given to a filter's or output's configure. Values are of any type:
// numbers, booleans and texts for the plain settings, shared objects (device information, the
// API-key manager) for the others.
class VRLSettings {
 public:
  VRLSettings() = default;
  VRLSettings(std::initializer_list<std::pair<const std::string, std::any>> values) : values_(values) {}

  void set(const std::string& key, std::any value) { values_[key] = std::move(value); }
  bool contains(const std::string& key) const { return values_.count(key) > 0; }
  const std::any* find(const std::string& key) const;

  // A number of any arithmetic type (or a JSON number); absent when missing or not a number.
  // Booleans are not numbers here.
  std::optional<double> number(const std::string& key) const;
  // A bool, or a number read as "not zero" (a boolean number, as the default configuration
  // passes it); absent otherwise.
  std::optional<bool> boolean(const std::string& key) const;
  // A text (std::string, const char* or a JSON string); absent otherwise.
  std::optional<std::string> string(const std::string& key) const;

  // The value when it holds exactly a T, else null.
  template <typename T>
  const T* object(const std::string& key) const {
    const std::any* value = find(key);
    return value ? std::any_cast<T>(value) : nullptr;
  }

 private:
  std::map<std::string, std::any> values_;
};

}  // namespace tw
