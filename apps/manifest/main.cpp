// tidewell-manifest: writes the "manifest.json" of a web-app folder that an app ships in its
// bundle, with every file's content hash, the aliases the folder's manifest already declares and
// a version token that depends on the content alone. With --check it only compares, so a build
// can refuse a shipped manifest that no longer matches its files.
//
//   tidewell-manifest [--check] APP_PATH FOLDER
//   tidewell-manifest keygen KEY_FILE     makes a key pair for signing versions
//
// Exit status: 0 written or current, 1 stale (--check) or unreadable, 2 bad arguments.
#include <fstream>
#include <iostream>
#include <string>

#include "apps/devserver/DevWebAppCatalog.h"
#include "apps/manifest/SigningKeyCommand.h"
#include "platform/AtomicFile.h"

namespace {

constexpr const char* kUsage =
    "usage: tidewell-manifest [--check] APP_PATH FOLDER\n"
    "       tidewell-manifest keygen KEY_FILE\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "keygen") {
    if (argc != 3) {
      std::cerr << kUsage;
      return 2;
    }
    return tw::makeSigningKey(argv[2], std::cout, std::cerr);
  }
  bool check = false;
  std::string application;
  std::filesystem::path folder;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--check") {
      check = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg.rfind("--", 0) == 0) {
      std::cerr << "tidewell-manifest: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else if (application.empty()) {
      application = arg;
    } else if (folder.empty()) {
      folder = arg;
    } else {
      std::cerr << "tidewell-manifest: unexpected argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (application.empty() || folder.empty()) {
    std::cerr << kUsage;
    return 2;
  }

  nlohmann::json manifest;
  try {
    manifest = tw::DevWebAppCatalog::describe(application, folder).manifest;
  } catch (const std::exception& error) {
    std::cerr << "tidewell-manifest: " << error.what() << "\n";
    return 1;
  }
  // The bundle has no module-information service: only the server answers it.
  for (const char* table : {"urlVersions", "urlSizes"}) {
    auto& listed = manifest["manifest"][table];
    for (auto it = listed.begin(); it != listed.end();) {
      it = it.key().ends_with("/moduleservices/moduleinfo") ? listed.erase(it) : std::next(it);
    }
  }
  const std::filesystem::path file = folder / "manifest.json";

  if (check) {
    std::ifstream in(file, std::ios::binary);
    nlohmann::json shipped = in ? nlohmann::json::parse(in, nullptr, false) : nlohmann::json();
    if (shipped == manifest) {
      return 0;
    }
    std::cerr << "tidewell-manifest: " << file.string()
              << " does not match the folder's files; run: tidewell-manifest " << application << " "
              << folder.string() << "\n";
    return 1;
  }
  // Written whole or not at all: a failed run leaves the shipped manifest as it was.
  std::string error;
  if (!tw::writeFileAtomically(file, manifest.dump(2) + "\n", error)) {
    std::cerr << "tidewell-manifest: " << error << "\n";
    return 1;
  }
  std::cout << "wrote " << file.string() << " (version "
            << manifest["manifest"]["versionToken"].get<std::string>() << ")\n";
  return 0;
}
