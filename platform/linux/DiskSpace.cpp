#include "platform/DiskSpace.h"

#include <sys/statvfs.h>

namespace tw {

std::optional<uint64_t> availableDiskSpace(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_bavail, not f_bfree: the blocks kept for root are not ours to fill.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

}  // namespace tw
