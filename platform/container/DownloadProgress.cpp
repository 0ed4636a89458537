/*
 * Turns byte counts into numbered steps and reports only when a higher step is reached; percent
 * reads the last stored count against the known total.
 */
#include "platform/container/DownloadProgress.h"

namespace tw {

DownloadProgress::DownloadProgress(std::optional<uint64_t> totalBytes)
    : total_(totalBytes && *totalBytes > 0 ? totalBytes : std::nullopt) {}

uint64_t DownloadProgress::stepOf(uint64_t bytes) const {
  if (!total_) return bytes / kUnknownSizeStep;
  // Step 0 never exceeds reportedStep_, which starts at 0, so a file under kLargeBytes gets no
  // progress report.
  if (*total_ < kLargeBytes) return 0;
  // A tenth of the total per step: with a 5 MiB total, a step is 524288 bytes, so 1.6 MiB received
  // is step 3.
  return bytes / (*total_ / 10);
}

bool DownloadProgress::advance(uint64_t receivedBytes) {
  received_ = receivedBytes;
  // All of it is the end, which is reported as such.
  if (total_ && receivedBytes >= *total_) return false;
  const uint64_t step = stepOf(receivedBytes);
  if (step <= reportedStep_) return false;
  reportedStep_ = step;
  return true;
}

std::optional<int> DownloadProgress::percent() const {
  if (!total_) return std::nullopt;
  if (received_ >= *total_) return 100;
  return static_cast<int>(received_ * 100 / *total_);
}

}  // namespace tw
