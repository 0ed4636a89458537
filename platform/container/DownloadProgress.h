#pragma once

#include <cstdint>
#include <optional>

namespace tw {

// When a download is worth a progress report: a file of kLargeBytes or more is reported each time
// another tenth of it has arrived, one of unknown size each time another kUnknownSizeStep bytes
// have; smaller files, and a file that arrives whole at once, only start and end. One per
// download, on one thread.
class DownloadProgress {
 public:
  static constexpr uint64_t kLargeBytes = 1024 * 1024;
  static constexpr uint64_t kUnknownSizeStep = 10 * 1024 * 1024;

  // totalBytes: absent (or 0) when the size is not known.
  explicit DownloadProgress(std::optional<uint64_t> totalBytes);

  // The bytes received so far; true when they reach a step not reported yet.
  bool advance(uint64_t receivedBytes);

  std::optional<uint64_t> totalBytes() const { return total_; }
  uint64_t receivedBytes() const { return received_; }
  // Of the known size, rounded down; absent without one.
  std::optional<int> percent() const;

 private:
  uint64_t stepOf(uint64_t bytes) const;

  std::optional<uint64_t> total_;
  uint64_t received_ = 0;
  uint64_t reportedStep_ = 0;
};

}  // namespace tw
