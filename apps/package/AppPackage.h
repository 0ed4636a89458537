#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/package/DebianControl.h"
#include "platform/container/AppConfiguration.h"
#include "platform/linux/DesktopEntry.h"

namespace tw {

// One app's Debian package, as `tidewell-package deb` builds it:
//   /usr/share/tidewell/apps/<id>/         the app folder as it is, read-only once installed (the
//                                          shell keeps the app's offline copy, settings and logs
//                                          in the user's own folders)
//   /usr/share/applications/<app>.desktop  starts /usr/bin/tidewell-shell on it, with the links of
//                                          the app's scheme
//   /usr/share/icons/hicolor/.../<app>.*   the icon, where the icon theme finds it by name
//   /usr/share/doc/<id>/                   copyright (the app's "license" file) and changelog.gz
// It depends on the shell it was built with (or a later one). The desktop's caches (the handlers
// of each MIME type and scheme, the icon cache) are refreshed by the file triggers that Debian's
// desktop-file-utils and gtk-update-icon-cache hold on those folders, on install and on removal
// alike, so the package needs no scripts of its own.
class AppPackage {
 public:
  static constexpr const char* kInstalledShell = "/usr/bin/tidewell-shell";
  static constexpr const char* kInstalledApps = "/usr/share/tidewell/apps";

  // Reads the app folder and checks all the package takes from it, before anything is written:
  // tidewell.json loads and the shell can run it; www/, when the app ships it, is listed by its
  // manifest as it is now; "version" and "maintainer" are set and fit a package, as does the id;
  // the icon and the license are files of the app folder, the icon one the icon theme takes; no
  // link leads outside the folder. shellVersion: the version of the shell the app needs. Throws
  // AppConfigurationError (tidewell.json) or std::runtime_error with the reason.
  AppPackage(const std::filesystem::path& appFolder, const std::string& shellVersion);

  const DebianControl& control() const { return control_; }

  // Builds the package in a temporary folder and writes it to outDir (created when missing), which
  // must lie outside the app folder. Returns the package's file. Throws std::runtime_error saying
  // what failed; no file is left in outDir then.
  std::filesystem::path writeTo(const std::filesystem::path& outDir) const;

 private:
  // One entry of the app folder: a folder, or a file's content (for a link inside the folder, the
  // file it leads to).
  struct Entry {
    std::filesystem::path relative;
    std::filesystem::path source;
    bool folder = false;
  };

  void readEntries();
  void stage(const std::filesystem::path& root) const;
  std::string copyrightText() const;
  std::string changelogText() const;

  AppConfiguration app_;
  DebianControl control_;
  DesktopEntry desktopEntry_;
  std::optional<std::filesystem::path> iconPlace_;  // below the hicolor theme
  std::vector<Entry> entries_;
  std::time_t sourceDate_ = 0;
};

}  // namespace tw
