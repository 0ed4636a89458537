/*
 * Keeps settings in a map keyed by the lower-cased name, and every lookup lowers its name the same
 * way. The typed getters read the stored text and fall back to the caller's default when the
 * setting is absent or does not parse.
 */
#include "platform/container/ShellPreferences.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tw {
namespace {

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return text;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Empty or all-blank text gives an empty view.
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

ShellPreferences::ShellPreferences(const std::map<std::string, std::string>& values) {
  // Names that differ only in case land on one key, and the later one in map order wins: "foo"
  // over "Foo".
  for (const auto& [name, value] : values) {
    set(name, value);
  }
}

void ShellPreferences::set(const std::string& name, const std::string& value) {
  values_[lowered(name)] = value;
}

std::optional<std::string> ShellPreferences::get(const std::string& name) const {
  auto it = values_.find(lowered(name));
  if (it == values_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::string ShellPreferences::getString(const std::string& name, const std::string& fallback) const {
  return get(name).value_or(fallback);
}

bool ShellPreferences::getBool(const std::string& name, bool fallback) const {
  const auto value = get(name);
  if (!value) {
    return fallback;
  }
  // For example, " YES\n" gives true and "on" gives fallback.
  const std::string text = lowered(std::string(trimmed(*value)));
  if (text == "true" || text == "yes" || text == "1") {
    return true;
  }
  if (text == "false" || text == "no" || text == "0") {
    return false;
  }
  return fallback;
}

double ShellPreferences::getNumber(const std::string& name, double fallback) const {
  const auto value = get(name);
  if (!value) {
    return fallback;
  }
  const std::string_view text = trimmed(*value);
  double number = 0;
  // from_chars: locale-independent, and the whole text must be the number ("30s" is not 30).
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // "+5" fails because from_chars takes no plus sign, "1e3" gives 1000, and "inf" or "nan" parse
  // but give fallback.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
    return fallback;
  }
  return number;
}

}  // namespace tw
