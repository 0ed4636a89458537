#pragma once

#include <filesystem>
#include <string>

namespace tw {

// The app on the desktop: an XDG desktop entry, $XDG_DATA_HOME/applications/<desktopId>, that
// starts the shell on the app folder with the app's name and icon, and that is the user's default
// handler of x-scheme-handler/<urlScheme> (in $XDG_CONFIG_HOME/mimeapps.list), so a deep link
// opened by a browser, xdg-open or gio open starts the app or reaches the running one. Main
// thread.
struct DesktopEntry {
  std::string desktopId;            // "<application id>.desktop"
  std::string name;                 // shown in menus
  std::filesystem::path program;    // the shell, absolute
  std::filesystem::path appFolder;  // absolute
  std::filesystem::path icon;       // absolute; empty for none
  std::string urlScheme;            // empty: the app takes no deep links

  // The entry's text.
  std::string text() const;

  // Writes the entry (replacing one of the same id) and makes it the scheme's default handler.
  // Returns the entry's file. Throws std::runtime_error saying what failed.
  std::filesystem::path install() const;

  // Removes the entry of desktopId and, where it is the default handler of urlScheme, that
  // association. Returns false when there was no entry.
  static bool uninstall(const std::string& desktopId, const std::string& urlScheme);

  // $XDG_DATA_HOME/applications.
  static std::filesystem::path applicationsFolder();
};

}  // namespace tw
