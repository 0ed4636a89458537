#pragma once

#include <ctime>
#include <filesystem>

#include "apps/package/DebianControl.h"

namespace tw {

// A Debian binary package written by dpkg-deb from a staging tree.
//
// root holds the package's files as they install below "/", in a folder of the caller's own (a
// temporary one): every folder and every file with an executable bit gets mode 0755, every other
// file 0644; DEBIAN/control (with the Installed-Size counted here) and DEBIAN/md5sums are added;
// dpkg-deb, run as a program with an argument vector, writes the archive with every file owned by
// root:root and no time later than sourceDate, so the same tree and date give the same bytes. The
// archive is then moved to outDir/<control.fileName()>, whole or not at all.
//
// Returns that file. Throws std::runtime_error saying what failed (dpkg-deb's own words included):
// a link or a special file in the tree, a control field dpkg would refuse, a write that failed.
std::filesystem::path writeDebianArchive(const std::filesystem::path& root, DebianControl control,
                                         std::time_t sourceDate, const std::filesystem::path& outDir);

}  // namespace tw
