#pragma once

#include <memory>
#include <string>
#include <vector>

#include "logging/TWLog.h"
#include "logging/pipeline/VRLLogger.h"
#include "tests/logging/pipeline/PipelineTestSupport.h"
#include "tests/test_util/TestDevServer.h"

namespace tw::testing {

// The requests the dev server received on path, and the records of those that carry a JSON
// array of log records.
inline std::vector<DevRecordedRequest> requestsTo(TestDevServer& server, const std::string& path) {
  return server->requests().forPath(path);
}

// Every Brume record (or OTLP log record) the server received on path, in arrival order.
inline std::vector<Json> receivedRecords(TestDevServer& server, const std::string& path) {
  std::vector<Json> records;
  for (const auto& request : requestsTo(server, path)) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_array()) {
      for (const Json& record : body) {
        records.push_back(record);
      }
    } else if (body.is_object() && body.contains("resourceLogs")) {
      for (const Json& record : body["resourceLogs"][0]["instrumentationLibraryLogs"][0]["logs"]) {
        records.push_back(record);
      }
    }
  }
  return records;
}

inline TWLog infoRecord(const std::string& message, TWLogLevel level = TWLogLevel::Info) {
  return TWLog::initLogWithMessage(message, "Test", level, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, std::nullopt);
}

}  // namespace tw::testing
