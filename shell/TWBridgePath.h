#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Where bridge scripts (the scripts the page needs to talk to the plug-ins, which the server does
// not serve) are found: a URL path asking for a file under a folder named "cdvload" or "scripts"
// is answered from the bundle's "www" folder.
class TWBridgePath {
 public:
  // Replaces every match of the bridge path pattern "(/([\da-zA-Z\-_]+))?(/(cdvload|scripts)/)"
  // (case-insensitive) in a decoded path with "/www/"; absent when nothing matches. Plain string
  // code: it runs for every request the cache does not hold.
  static std::optional<std::string> mapPath(std::string_view decodedPath);

  // The file under bundleDirectory/www a URL asks for, or absent when the URL is no bridge path
  // or its path would lead outside "www" ("..", encoded dots or slashes, NUL).
  static std::optional<std::filesystem::path> fileForURL(const std::filesystem::path& bundleDirectory,
                                                         std::string_view url);
};

}  // namespace tw
