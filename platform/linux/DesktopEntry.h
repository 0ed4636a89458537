#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace tw {

// The app on the desktop: an XDG desktop entry that starts the shell on the app folder with the
// app's name and icon and takes the links of x-scheme-handler/<urlScheme>, so a deep link opened
// by a browser, xdg-open or gio open starts the app or reaches the running one.
//
// Every field comes from outside (the app's configuration, the folders' paths), and the desktop
// runs the entry's Exec line: nothing is written before validate() passed and the desktop's own
// reader took the text. What the entry says (validate, text, execArgument) is apart from where it
// goes (writeInto a folder; install for the user's own menus), so a package can write the same
// entry into its own folder. Main thread.
struct DesktopEntry {
  std::string desktopId;            // "<application id>.desktop"
  std::string name;                 // shown in menus
  std::filesystem::path program;    // the shell, absolute
  std::filesystem::path appFolder;  // absolute
  std::filesystem::path icon;       // absolute, or the name of a theme icon; empty for none
  std::string urlScheme;            // empty: the app takes no deep links

  // Where the entry's program is when the entry is written: on this machine, where the desktop must
  // find it first; or in a package installed with the entry's, where only the text is read.
  enum class ProgramLookup { OnThisMachine, InstalledLater };

  // OK, or InvalidArgument naming the first field that cannot go into an entry: a desktop id that
  // is no file name ending in ".desktop", an empty name, a path that is not absolute, an icon that
  // is neither an absolute path nor an icon name (letters, digits, "_", "-", ".", no file
  // extension), a control character in any field, a scheme that is no URL scheme, or a program
  // path with "%" (desktops look for the program before they expand "%%", so they would never
  // find it).
  Status validate() const;

  // The entry's text. Throws std::invalid_argument with validate()'s message when it fails.
  std::string text() const;

  // One argument of the Exec key as the desktop entry format writes it: as it is when it
  // holds none of the characters the desktop entry format reserves (a space, quotes, '\', '$', ...), else
  // in double quotes, with '"', '`', '$' and '\' escaped by a backslash; '%' written "%%" (a field
  // code otherwise); then escaped once more as the string value it is part of. argument holds no
  // control character.
  static std::string execArgument(std::string_view argument);

  // Writes the entry as folder/<desktopId>, whole or not at all, once validate() passed and the
  // desktop reads the text (as an application it can start, when the program is on this machine).
  // Returns the file. Throws std::runtime_error saying what failed; nothing is written then.
  std::filesystem::path writeInto(const std::filesystem::path& folder,
                                  ProgramLookup lookup = ProgramLookup::OnThisMachine) const;

  // writeInto(applicationsFolder()) and, with a scheme, makes the entry the user's default handler
  // of its links (in $XDG_CONFIG_HOME/mimeapps.list). When that fails, the entry is removed again.
  // Returns the entry's file. Throws std::runtime_error saying what failed.
  std::filesystem::path install() const;

  // Removes the entry of desktopId and, where it is the default handler of urlScheme, that
  // association. Returns false when there was no entry.
  static bool uninstall(const std::string& desktopId, const std::string& urlScheme);

  // $XDG_DATA_HOME/applications.
  static std::filesystem::path applicationsFolder();
};

}  // namespace tw
