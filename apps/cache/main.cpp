// tidewell-cache: looks at (and, while the app is not running, changes) the offline copy of an
// app, for app developers and support.
//
//   tidewell-cache APP_ID status     versions on disk, running, on trial, bad, sizes, last update
//   tidewell-cache APP_ID verify     re-hashes every file of every kept version, reports damage
//   tidewell-cache APP_ID rollback   back to the previous kept version (else the shipped copy)
//   tidewell-cache APP_ID clear      back to the copy shipped with the app
//
// APP_ID is the "id" of the app's tidewell.json; the cache is the one the shell keeps for it in
// $XDG_DATA_HOME/APP_ID. Exit status: 0 done, 1 damage found or the command could not be done,
// 2 bad arguments, 3 refused because the app is running.
#include <iostream>
#include <string>

#include "apps/cache/CacheTool.h"

namespace {

constexpr const char* kUsage = "usage: tidewell-cache APP_ID status|verify|rollback|clear\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  const std::string appId = argc == 3 ? argv[1] : "";
  if (argc != 3 || appId.empty() || appId == "." || appId == ".." || appId.find('/') != std::string::npos) {
    std::cerr << kUsage;
    return 2;
  }
  const std::string command = argv[2];
  tw::CacheTool tool(appId);
  if (command == "status") return tool.status(std::cout, std::cerr);
  if (command == "verify") return tool.verify(std::cout, std::cerr);
  if (command == "rollback") return tool.rollback(std::cout, std::cerr);
  if (command == "clear") return tool.clear(std::cout, std::cerr);
  std::cerr << "tidewell-cache: unknown command " << command << "\n" << kUsage;
  return 2;
}
