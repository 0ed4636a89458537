#include "cache/TWCacheContext.h"

#include "cache/TWBundlePath.h"
#include "cache/TWCacheLogging.h"

namespace tw {

TWCacheContext::TWCacheContext(std::filesystem::path cacheDirectory, std::filesystem::path bundleDirectory)
    : cacheDirectory_(std::move(cacheDirectory)), bundleDirectory_(std::move(bundleDirectory)) {}

std::optional<std::filesystem::path> TWCacheContext::containedPath(const std::filesystem::path& base,
                                                                   const std::string& relativeName) {
  size_t start = relativeName.find_first_not_of('/');
  if (start == std::string::npos) return std::nullopt;
  std::filesystem::path relative = std::filesystem::path(relativeName.substr(start)).lexically_normal();
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  // After normalisation a name that climbs out of base starts with "..".
  auto first = relative.begin();
  if (first == relative.end() || *first == ".." || *first == ".") return std::nullopt;
  if (relativeName.find('\0') != std::string::npos) return std::nullopt;
  return base / relative;
}

std::filesystem::path TWCacheContext::localFilePath(const TWCacheEntry& entry) const {
  if (!entry.fileName || entry.fileName->empty()) return {};
  const std::filesystem::path& base = entry.preBundled ? bundleDirectory_ : cacheDirectory_;
  std::optional<std::filesystem::path> path =
      entry.preBundled ? TWBundlePath::resolveInWWW(bundleDirectory_, *entry.fileName)
                       : containedPath(cacheDirectory_, *entry.fileName);
  if (!path) {
    cacheLogError(sharedCacheLogger(), "Refused file name " + *entry.fileName + " of resource " +
                                           entry.urlText() + ": it leads outside " + base.string());
    return {};
  }
  return *path;
}

}  // namespace tw
