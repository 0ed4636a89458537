// tidewell-package: builds an installable package of an app.
//
//   tidewell-package deb APP_DIR OUT_DIR
//       writes OUT_DIR/<id>_<version>_all.deb, the Debian package of the app in APP_DIR: the app
//       folder under /usr/share/tidewell/apps/<id>/, its desktop entry (the installed shell on the
//       app, with the links of its scheme) and its icon, depending on this version of the shell.
//
// It refuses an app folder the shell would refuse, one whose shipped manifest (www/manifest.json)
// no longer lists www/ as it is, and one whose tidewell.json lacks what a package needs ("version",
// "maintainer"), saying why. Exit status: 0 written, 1 refused or not written, 2 bad arguments.
#include <iostream>
#include <string>

#include "apps/package/AppPackage.h"

namespace {

constexpr const char* kUsage = "usage: tidewell-package deb APP_DIR OUT_DIR\n";

int usage(const std::string& problem) {
  std::cerr << "tidewell-package: " << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage
              << "\nBuilds the Debian package of the app in APP_DIR into OUT_DIR: the app under\n"
                 "/usr/share/tidewell/apps/ID/, its desktop entry and its icon. Version, maintainer and\n"
                 "description come from the app's tidewell.json.\n";
    return 0;
  }
  if (argc < 2) return usage("missing arguments");
  if (std::string(argv[1]) != "deb")
    return usage("unknown format " + std::string(argv[1]) + " (deb is built)");
  if (argc != 4) return usage(argc < 4 ? "missing arguments" : "too many arguments");
  try {
    const tw::AppPackage package(argv[2], TIDEWELL_VERSION);
    std::cout << "wrote " << package.writeTo(argv[3]).string() << "\n";
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "tidewell-package: " << error.what() << "\n";
    return 1;
  }
}
