#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/net/URLSessionConfiguration.h"

namespace tw {

class ShellPreferences;

// How logs reach the server: the app's preferences and the sessions' configuration. Empty or
// absent values keep the defaults of the outputs.
struct TWLogDeliveryOptions {
  // "OtlpPayloadFormat": "legacy" (default) or "current".
  std::string otlpPayloadFormat;
  // "OtlpEndpointURL": the full URL of the OTLP logs endpoint (default https://HOST/APP/v1/logs).
  std::string otlpEndpointUrl;
  // "OtlpHeaders": "name=value,..." for that endpoint alone (a collector's credential).
  std::string otlpHeaders;
  // "OtlpCompression": "gzip" or "none" (default).
  std::string otlpCompression;
  // "LogStoreMaxLogs" and "LogStoreMaxBytes": the most logs and bytes each output keeps stored
  // while the server cannot be reached (0: unbounded).
  std::optional<uint64_t> maxStoredLogs;
  std::optional<uint64_t> maxStoredBytes;
  // What the outputs' and the API-key manager's sessions are made from (not a preference: the
  // shell gives its default configuration to the logging plug-in).
  URLSessionConfigurationSource sessionConfiguration;

  static TWLogDeliveryOptions fromPreferences(const ShellPreferences& preferences);
};

}  // namespace tw
