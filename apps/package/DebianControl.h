#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace tw {

// The control file of a Debian binary package ("DEBIAN/control"), and the rules of Debian's policy
// for the fields that come from outside (an app's tidewell.json): they end up in the package's
// file name and in a file dpkg parses line by line, so each is checked before any is written.
struct DebianControl {
  std::string package;       // the package's name
  std::string version;       // the package's version
  std::string architecture;  // "all", "amd64", ...
  std::string maintainer;    // "Name <address>"
  std::string depends;       // empty for none
  std::string section = "misc";
  std::string priority = "optional";
  std::string summary;          // the description's first line
  std::string longDescription;  // its further lines, plain text; blank lines separate paragraphs
  uint64_t installedSizeKiB = 0;

  // OK, or InvalidArgument naming the first field dpkg would refuse or misread.
  Status validate() const;

  // The file's text, fields in the usual order. Throws std::invalid_argument with validate()'s
  // message when it fails.
  std::string text() const;

  // "<package>_<version>_<architecture>.deb", the name Debian's tools give the package's file.
  std::string fileName() const;

  // Two or more lower-case letters, digits, "+", "-" and ".", starting with a letter or digit.
  static bool isPackageName(std::string_view name);
  // An upstream version and an optional revision after the last "-": starting with a digit;
  // letters, digits, ".", "+", "~" and "-". No epoch (it would not fit the file name).
  static bool isVersion(std::string_view version);
  // "Name <local@domain>", on one line.
  static bool isMaintainer(std::string_view maintainer);
};

}  // namespace tw
