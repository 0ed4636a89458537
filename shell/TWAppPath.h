#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// A URL path as a web server resolves it, and whether it stays inside the app's path. Addresses
// from outside (deep links, the fallback page of tidewell.json) go through it before they name a
// page of the app, so no spelling of ".." leads out of the app path.
class TWAppPath {
 public:
  // The path with encoded dots, slashes and backslashes ("%2e", "%2f", "%5c", any case) decoded,
  // backslashes read as slashes, empty and "." segments dropped and ".." segments applied. Other
  // escapes stay as written; a trailing slash stays. Absent when a ".." would climb above the root
  // or the path holds an encoded NUL.
  static std::optional<std::string> normalize(std::string_view rawPath);

  // Whether path (normalised) is appPath ("/App") or lies under it ("/App/...").
  static bool isWithin(std::string_view path, std::string_view appPath);
};

}  // namespace tw
