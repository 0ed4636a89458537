#pragma once

#include <any>
#include <optional>
#include <string>
#include <vector>

#include "logging/pipeline/VRLLog.h"

namespace tw {

class VRLLogger;
class VRLLogStore;

// Turns objects posted to the pipeline into logs. The base accepts dictionaries (JSON objects)
// and makes one log of each; subclasses accept their own record types. Main thread.
class VRLFilter {
 public:
  // logger owns the filter and outlives it.
  VRLFilter(VRLLogger& logger, std::string tagPattern);
  virtual ~VRLFilter() = default;
  VRLFilter(const VRLFilter&) = delete;
  VRLFilter& operator=(const VRLFilter&) = delete;

  const std::string& identifier() const { return identifier_; }
  const std::string& tagPattern() const { return tagPattern_; }
  VRLLogger& logger() const { return logger_; }
  VRLLogStore& logStore() const;

  virtual std::vector<VRLLog> logsWithObject(const std::any& object, const std::string& tag,
                                             const std::optional<std::string>& captured);

 private:
  std::string identifier_;
  std::string tagPattern_;
  VRLLogger& logger_;
};

}  // namespace tw
