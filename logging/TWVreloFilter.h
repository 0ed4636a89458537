#pragma once

#include <memory>

#include "logging/TWLog.h"
#include "logging/pipeline/VRLFilter.h"

namespace tw {

class TWDeviceInfo;

// The pipeline's filter: turns each TWLog into a log whose userInfo is the server's Brume record
// or, when configured for it, an OpenTelemetry record. The format is fixed when the record is
// made and stored with it.
class TWVreloFilter : public VRLFilter {
 public:
  // useOtlp selects the OpenTelemetry format. Throws std::invalid_argument("Missing TWDeviceInfo.")
  // without deviceInfo: a programming error of the configuration.
  TWVreloFilter(VRLLogger& logger, std::string tagPattern, std::shared_ptr<TWDeviceInfo> deviceInfo,
                bool useOtlp);

  // One log for a TWLog, none for anything else.
  std::vector<VRLLog> logsWithObject(const std::any& object, const std::string& tag,
                                     const std::optional<std::string>& captured) override;

  // {"instant", "logType", "message", "moduleName", "stack", "extra"}; for error and fatal the
  // extra holds the device and application information, which wins over equal attribute keys.
  Json getUserInfoForBrumeFormat(const TWLog& log) const;
  Json getUserInfoForOtlpFormat(const TWLog& log) const;
  // The two formats without a filter; error records get the device information when given.
  static Json brumeRecord(const TWLog& log, const TWDeviceInfo* deviceInfo);
  static Json otlpRecord(const TWLog& log);

  // The record of a warning from "TWLogger" that count logs were dropped because the store was
  // full, with the count in the attribute "tidewell.logs.dropped". Any thread.
  static Json droppedLogsRecord(uint64_t count, bool otlp);

  const std::shared_ptr<TWDeviceInfo>& deviceInfo() const { return deviceInfo_; }
  bool useOtlp() const { return useOtlp_; }

 private:
  std::shared_ptr<TWDeviceInfo> deviceInfo_;
  bool useOtlp_;
};

}  // namespace tw
