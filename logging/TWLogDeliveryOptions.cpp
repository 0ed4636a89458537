/*
 * Reads the logging delivery settings out of the shell preferences: four OTLP texts taken as they
 * stand and two storage limits parsed as counts, each left empty or absent so the outputs keep
 * their defaults.
 */
#include "logging/TWLogDeliveryOptions.h"

#include "platform/DeviceLog.h"
#include "platform/container/ShellPreferences.h"

namespace tw {

namespace {

std::optional<uint64_t> count(const ShellPreferences& preferences, const char* name) {
  const auto text = preferences.get(name);
  if (!text) {
    return std::nullopt;
  }
  // A result below zero, including the -1 passed to getNumber as its fallback, is reported to the
  // device log and the limit stays absent.
  const double value = preferences.getNumber(name, -1);
  if (value < 0) {
    deviceLog("TWLoggerPlugin", std::string("The preference ") + name + " is not a whole number: \"" + *text +
                                    "\"; the default is used");
    return std::nullopt;
  }
  return static_cast<uint64_t>(value);
}

}  // namespace

TWLogDeliveryOptions TWLogDeliveryOptions::fromPreferences(const ShellPreferences& preferences) {
  TWLogDeliveryOptions options;
  options.otlpPayloadFormat = preferences.getString("OtlpPayloadFormat");
  options.otlpEndpointUrl = preferences.getString("OtlpEndpointURL");
  options.otlpHeaders = preferences.getString("OtlpHeaders");
  options.otlpCompression = preferences.getString("OtlpCompression");
  options.maxStoredLogs = count(preferences, "LogStoreMaxLogs");
  options.maxStoredBytes = count(preferences, "LogStoreMaxBytes");
  return options;
}

}  // namespace tw
