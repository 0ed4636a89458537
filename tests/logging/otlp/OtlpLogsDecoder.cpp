/*
 * Decodes an OTLP/JSON logs body into the protobuf request. It parses the text as JSON, rewrites
 * each log record's hex traceId and spanId as Base64 so that protobuf's proto3 JSON parser accepts
 * them as bytes, then serializes the result and parses it into the message with unknown fields
 * ignored. A failure at either parse sets error and returns false. countLogRecords adds up the
 * records of a decoded request.
 */
#include "tests/logging/otlp/OtlpLogsDecoder.h"

#include <google/protobuf/util/json_util.h>

#include <vector>

#include "platform/Crypto.h"
#include "platform/Json.h"

namespace tw::testing {

namespace {

// Hex text as Base64, or the text unchanged when it is no even run of hex digits (the parser
// then refuses it, as a receiver would).
std::string hexAsBase64(const std::string& hex) {
  // An odd length cannot split into byte pairs; "abc", for example, comes back unchanged.
  if (hex.size() % 2 != 0) {
    return hex;
  }
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair = hex.substr(i, 2);
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return hex;
    }
    // Each pair becomes one byte; "1f", for example, gives 31.
    bytes.push_back(static_cast<uint8_t>(std::stoi(pair, nullptr, 16)));
  }
  return base64Encode(std::span<const uint8_t>(bytes));
}

}  // namespace

bool decodeOtlpLogs(const std::string& json, OtlpLogsRequest& request, std::string& error) {
  Json body = Json::parse(json, nullptr, false);
  if (body.is_discarded()) {
    error = "not JSON";
    return false;
  }
  if (body.contains("resourceLogs") && body["resourceLogs"].is_array()) {
    for (Json& resource : body["resourceLogs"]) {
      if (!resource.contains("scopeLogs")) {
        continue;
      }
      for (Json& scope : resource["scopeLogs"]) {
        for (Json& record : scope["logRecords"]) {
          for (const char* id : {"traceId", "spanId"}) {
            if (record.contains(id) && record[id].is_string()) {
              record[id] = hexAsBase64(record[id].get<std::string>());
            }
          }
        }
      }
    }
  }
  google::protobuf::util::JsonParseOptions options;
  // Without this option, a field the definitions lack would make the whole parse fail.
  options.ignore_unknown_fields = true;
  const auto status = google::protobuf::util::JsonStringToMessage(body.dump(), &request, options);
  if (!status.ok()) {
    error = status.ToString();
    return false;
  }
  return true;
}

int countLogRecords(const OtlpLogsRequest& request) {
  int count = 0;
  for (const auto& resource : request.resource_logs()) {
    for (const auto& scope : resource.scope_logs()) {
      count += scope.log_records_size();
    }
  }
  return count;
}

}  // namespace tw::testing
