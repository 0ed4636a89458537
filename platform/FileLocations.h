#pragma once

#include <filesystem>
#include <string>

namespace tw {

// Where the app keeps its files. Defaults follow the XDG base directories for the app id:
//   application support  $XDG_DATA_HOME/<app-id>    (~/.local/share/<app-id>)
//   caches               $XDG_CACHE_HOME/<app-id>   (~/.cache/<app-id>)
//   configuration        $XDG_CONFIG_HOME/<app-id>  (~/.config/<app-id>)
//   bundle               the app's folder (configuration file, www/, images)
// Folders are created on first use. Tests override them with temp folders. Any thread, but set
// them before components start.
class FileLocations {
 public:
  static void configure(const std::string& appId, const std::filesystem::path& bundle);

  // Points all three writable folders below root (root/data, root/cache, root/config); tests.
  // An empty root restores the XDG folders.
  static void overrideRoot(const std::filesystem::path& root);
  static void setBundleDirectory(const std::filesystem::path& bundle);

  static std::filesystem::path applicationSupportDirectory();
  static std::filesystem::path cachesDirectory();
  static std::filesystem::path configDirectory();
  static std::filesystem::path bundleDirectory();
  // The shell's own files for web apps (its updater script): <prefix>/share/tidewell/web for an
  // installed shell (<prefix>/bin), else the source tree's web/ folder the shell was built from.
  static std::filesystem::path shellWebDirectory();
  static std::string appId();
};

}  // namespace tw
