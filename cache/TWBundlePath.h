#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tw {

// Turns a bundle-relative name such as "/www/scripts/a.js" into a file path that is certain to
// lie inside the bundle's "www" folder. Names come from request URLs and server manifests, so
// they may hold "..", encoded separators (already decoded by the caller) or NUL bytes: any name
// that does not start with "/www/" or that holds a ".." segment, a NUL or a backslash is refused
// rather than cleaned up. A name that leads through a symbolic link to a file outside "www" is
// refused too.
class TWBundlePath {
 public:
  static std::optional<std::filesystem::path> resolveInWWW(const std::filesystem::path& bundleRoot,
                                                           std::string_view bundleRelativeName);
};

}  // namespace tw
