// tidewell-manifest: the manifests of a web-app folder.
//
//   tidewell-manifest [--check] APP_PATH WWW_DIR
//       writes WWW_DIR/manifest.json, the manifest an app ships in its bundle: every file with its
//       content hash and as an alias of itself (so the whole app runs offline from the shipped
//       copy), the aliases the folder's manifest already declares, and the version token of the
//       content. With --check it only compares, so a build can refuse a stale shipped manifest.
//   tidewell-manifest publish [--sign KEY_FILE] [--from PREVIOUS_SITE]... APP_PATH WWW_DIR OUT_DIR
//       writes OUT_DIR/APP_PATH/, the version as a static HTTPS host serves it; with --sign,
//       signed with the private key of KEY_FILE (see keygen), with a sequence above the one of the
//       signed version OUT_DIR held before (apps refuse to go back to a lower one); with --from,
//       with patches for its changed files from the version each PREVIOUS_SITE (an earlier
//       OUT_DIR, or OUT_DIR itself) holds.
//   tidewell-manifest keygen KEY_FILE
//       makes a key pair for signing versions.
//
// Both give a folder the token the development server gives it. Exit status: 0 written or
// current, 1 stale (--check), unreadable or not written, 2 bad arguments.
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "apps/manifest/SigningKeyCommand.h"
#include "apps/manifest/WebAppPublication.h"
#include "cache/TWWebAppFolder.h"
#include "platform/AtomicFile.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: tidewell-manifest [--check] APP_PATH WWW_DIR\n"
    "       tidewell-manifest publish [--sign KEY_FILE] [--from PREVIOUS_SITE]... APP_PATH WWW_DIR OUT_DIR\n"
    "       tidewell-manifest keygen KEY_FILE\n";

int usage(const std::string& problem) {
  std::cerr << "tidewell-manifest: " << problem << "\n" << kUsage;
  return 2;
}

// The application's one path segment, without the slashes it may have been given with.
std::string applicationPathOf(std::string text) {
  text = tw::TWWebAppFolder::trimmedApplicationPath(std::move(text));
  if (text.empty() || text == "." || text == ".." || text.find_first_of("/\\?#") != std::string::npos)
    return {};
  return text;
}

bool isWithin(const fs::path& inner, const fs::path& outer) {
  auto [outerEnd, innerAt] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return outerEnd == outer.end();
}

int writeShipped(const std::string& application, const fs::path& folder, bool check) {
  nlohmann::json manifest;
  try {
    tw::TWWebAppFolder version = tw::TWWebAppFolder::read(application, folder);
    manifest = version.manifest(version.versionToken());
  } catch (const std::exception& error) {
    std::cerr << "tidewell-manifest: " << error.what() << "\n";
    return 1;
  }
  // The bundle has no module-information service: only the server answers it.
  for (const char* table : {"urlVersions", "urlSizes"}) {
    manifest["manifest"][table].erase("/" + application + "/" + tw::TWWebAppFolder::kModuleInfoName);
  }
  const fs::path file = folder / tw::TWWebAppFolder::kManifestName;

  if (check) {
    std::optional<std::string> text = tw::readWholeFile(file);
    nlohmann::json shipped = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    if (shipped == manifest) return 0;
    std::cerr << "tidewell-manifest: " << file.string()
              << " does not match the folder's files; run: tidewell-manifest " << application << " "
              << folder.string() << "\n";
    return 1;
  }
  // Written whole or not at all: a failed run leaves the shipped manifest as it was.
  if (const tw::Status written = tw::writeFileAtomically(file, manifest.dump(2) + "\n"); !written.isOk()) {
    std::cerr << "tidewell-manifest: " << written.message() << "\n";
    return 1;
  }
  std::cout << "wrote " << file.string() << " (version "
            << manifest["manifest"]["versionToken"].get<std::string>() << ")\n";
  return 0;
}

// The absolute, normal form of path, without a trailing separator.
fs::path resolved(const fs::path& path, std::error_code& error) {
  fs::path absolute = fs::weakly_canonical(path, error);
  return absolute.has_filename() ? absolute : absolute.parent_path();
}

int publish(const std::string& application, const fs::path& www, const fs::path& out,
            const std::optional<fs::path>& keyFile, const std::vector<fs::path>& earlierSites) {
  std::error_code error;
  const fs::path source = resolved(www, error);
  const fs::path target = error ? fs::path() : resolved(out / application, error);
  if (error) {
    std::cerr << "tidewell-manifest: " << error.message() << "\n";
    return 1;
  }
  // Writing into the folder being read would change the next version's files.
  if (isWithin(target, source) || isWithin(source, target)) {
    std::cerr << "tidewell-manifest: " << target.string() << " and " << source.string()
              << " overlap; publish to a folder outside the web app\n";
    return 1;
  }
  std::optional<std::string> signingKey;
  if (keyFile) {
    signingKey = tw::readWholeFile(*keyFile);
    if (!signingKey) {
      std::cerr << "tidewell-manifest: cannot read the signing key " << keyFile->string() << "\n";
      return 1;
    }
  }
  try {
    // Read whole before anything is written: an earlier version may be the one OUT_DIR holds.
    std::vector<tw::WebAppPatches::EarlierVersion> earlier;
    for (const fs::path& site : earlierSites)
      earlier.push_back(tw::WebAppPatches::readEarlier(site, application));
    tw::WebAppPublication publication(tw::TWWebAppFolder::read(application, www), signingKey,
                                      tw::WebAppPublication::publishedSequence(out, application), earlier);
    publication.writeTo(out);
    std::cout << "published " << target.string() << " (version " << publication.versionToken();
    if (publication.sequence()) std::cout << ", signed, sequence " << *publication.sequence();
    std::cout << ")\n";
    if (signingKey) {
      for (const std::string& address : publication.liveCodeAddresses()) {
        std::cerr << "tidewell-manifest: warning: " << address
                  << " is a no-cache page or script: the app runs it from the server while online, "
                     "unsigned\n";
      }
    }
    if (const auto& patches = publication.patches()) {
      const auto& summary = patches->summary();
      std::cout << "patches for " << summary.patchedFiles << " of " << summary.changedFiles
                << " changed files: " << summary.patchBytes << " bytes instead of "
                << summary.patchedFileBytes << "\n";
    }
  } catch (const std::exception& failure) {
    std::cerr << "tidewell-manifest: " << failure.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "keygen") {
    if (argc != 3) return usage(argc < 3 ? "missing KEY_FILE" : "too many arguments");
    return tw::makeSigningKey(argv[2], std::cout, std::cerr);
  }
  bool check = false;
  bool publishing = argc > 1 && std::string(argv[1]) == "publish";
  std::optional<fs::path> keyFile;
  std::vector<fs::path> earlierSites;
  std::vector<std::string> operands;
  for (int i = publishing ? 2 : 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--check" && !publishing) {
      check = true;
    } else if (arg == "--sign" && publishing) {
      if (++i == argc) return usage("--sign needs a KEY_FILE");
      keyFile = argv[i];
    } else if (arg == "--from" && publishing) {
      if (++i == argc) return usage("--from needs a PREVIOUS_SITE");
      earlierSites.emplace_back(argv[i]);
    } else if (arg.rfind("--", 0) == 0) {
      return usage("unknown option " + arg);
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != (publishing ? 3u : 2u)) {
    return usage(operands.size() < (publishing ? 3u : 2u) ? "missing arguments" : "too many arguments");
  }
  const std::string application = applicationPathOf(operands[0]);
  if (application.empty()) {
    return usage("APP_PATH must be one path segment, not \"" + operands[0] + "\"");
  }
  return publishing ? publish(application, operands[1], operands[2], keyFile, earlierSites)
                    : writeShipped(application, operands[1], check);
}
