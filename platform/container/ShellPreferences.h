#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/Json.h"

namespace tw {

// Name/value settings from the app's configuration file. Names are kept in lower case and
// matched without regard to case; values keep the text the file gave.
class ShellPreferences {
 public:
  ShellPreferences() = default;
  explicit ShellPreferences(const std::map<std::string, std::string>& values);

  void set(const std::string& name, const std::string& value);

  std::optional<std::string> get(const std::string& name) const;
  std::string getString(const std::string& name, const std::string& fallback = "") const;
  // "true"/"yes"/"1" (any case) are true, "false"/"no"/"0" false; anything else gives fallback.
  bool getBool(const std::string& name, bool fallback) const;
  // A decimal number, or fallback when absent or not a number.
  double getNumber(const std::string& name, double fallback) const;

  const std::map<std::string, std::string>& all() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace tw
