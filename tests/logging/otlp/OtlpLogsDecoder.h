#pragma once

#include <string>

#include "opentelemetry/proto/collector/logs/v1/logs_service.pb.h"

namespace tw::testing {

using OtlpLogsRequest = opentelemetry::proto::collector::logs::v1::ExportLogsServiceRequest;

// Decodes an OTLP/JSON logs request with the official protocol definitions, as a current receiver
// does: unknown fields are skipped, and trace and span ids are hexadecimal (where the OTLP JSON
// encoding departs from plain proto3 JSON, which has bytes in Base64). False, with the reason in
// error, when the body is not a valid request.
bool decodeOtlpLogs(const std::string& json, OtlpLogsRequest& request, std::string& error);

// All log records of a request, whatever resource and scope they are under.
int countLogRecords(const OtlpLogsRequest& request);

}  // namespace tw::testing
