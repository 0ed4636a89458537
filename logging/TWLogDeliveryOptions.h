#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw {

class ShellPreferences;

// How logs reach the server, from the app's preferences. Empty or absent values keep the
// defaults of the outputs.
struct TWLogDeliveryOptions {
  // "OtlpPayloadFormat": "legacy" (default) or "current".
  std::string otlpPayloadFormat;
  // "OtlpEndpointURL": the full URL of the OTLP logs endpoint (default https://HOST/APP/v1/logs).
  std::string otlpEndpointUrl;
  // "OtlpCompression": "gzip" or "none" (default).
  std::string otlpCompression;
  // "LogStoreMaxLogs" and "LogStoreMaxBytes": the most logs and bytes each output keeps stored
  // while the server cannot be reached (0: unbounded).
  std::optional<uint64_t> maxStoredLogs;
  std::optional<uint64_t> maxStoredBytes;

  static TWLogDeliveryOptions fromPreferences(const ShellPreferences& preferences);
};

}  // namespace tw
