#include "cache/TWCacheContext.h"

#include <algorithm>
#include <string_view>

#include "cache/TWBundlePath.h"
#include "cache/TWCacheLogging.h"

namespace tw {

TWCacheContext::TWCacheContext(std::filesystem::path cacheDirectory, std::filesystem::path bundleDirectory)
    : cacheDirectory_(std::move(cacheDirectory)), bundleDirectory_(std::move(bundleDirectory)) {}

namespace {

// True when every segment of name is a plain name (none empty, "." or ".."): normalising it changes
// nothing and it cannot leave its base. Every name the cache gives its files is such a name.
bool isPlainRelativeName(std::string_view name) {
  for (size_t start = 0;;) {
    const size_t end = std::min(name.find('/', start), name.size());
    const std::string_view segment = name.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (end == name.size()) return true;
    start = end + 1;
  }
}

}  // namespace

std::optional<std::filesystem::path> TWCacheContext::containedPath(const std::filesystem::path& base,
                                                                   const std::string& relativeName) {
  size_t start = relativeName.find_first_not_of('/');
  if (start == std::string::npos) return std::nullopt;
  if (relativeName.find('\0') != std::string::npos) return std::nullopt;
  const std::string_view name = std::string_view(relativeName).substr(start);
  // Served on every page request and met for every entry of a manifest read: the common name
  // skips the normalisation.
  if (isPlainRelativeName(name)) return base / name;
  std::filesystem::path relative = std::filesystem::path(name).lexically_normal();
  if (relative.empty() || relative.is_absolute()) return std::nullopt;
  // After normalisation a name that climbs out of base starts with "..".
  auto first = relative.begin();
  if (first == relative.end() || *first == ".." || *first == ".") return std::nullopt;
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
