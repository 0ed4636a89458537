#pragma once

#include <cstdint>
#include <vector>

#include "logging/pipeline/VRLLog.h"

namespace tw {

// The logs of one write attempt and how often the attempt has been retried.
class VRLBufferedOutputChunk {
 public:
  explicit VRLBufferedOutputChunk(std::vector<VRLLog> logs) : logs_(std::move(logs)) {}

  const std::vector<VRLLog>& logs() const { return logs_; }
  uint64_t retryCount() const { return retryCount_; }
  void setRetryCount(uint64_t count) { retryCount_ = count; }

 private:
  const std::vector<VRLLog> logs_;
  uint64_t retryCount_ = 0;
};

}  // namespace tw
