#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cache/TWWebAppFolder.h"

namespace tw {

// The patches a version offers for its changed files: for each file whose content differs from
// the file of the same path in an earlier version, a zstd patch from that file (TWBytePatch),
// kept only when it is at most half the size of the file. A client that holds the earlier file
// fetches the patch instead of the whole file. Patches are named by the content hashes of the
// file they apply to and the file they rebuild, so one made for an earlier publication stays
// right for as long as it is served:
//   <app>/tidewell-patches/<base content hash>-<file content hash>.zst
class WebAppPatches {
 public:
  static constexpr const char* kFolderName = "tidewell-patches";

  // A version as a static host serves it: the files (as served) of the manifest a publication
  // wrote, by path relative to the app. Start pages carry that version's token.
  struct EarlierVersion {
    std::filesystem::path site;
    std::map<std::string, std::string> files;
  };

  // Reads the version published into site (the OUT_DIR of an earlier `tidewell-manifest publish`):
  // site/<app>/manifest.json and the files it lists that are there. Throws std::runtime_error
  // when there is no readable manifest of that application.
  static EarlierVersion readEarlier(const std::filesystem::path& site, const std::string& applicationPath);

  // The patches of folder's version (under token) from each earlier version.
  WebAppPatches(const TWWebAppFolder& folder, const std::string& token,
                const std::vector<EarlierVersion>& earlier);

  // The manifest's "urlPatches": path to [{"base", "path", "size", "sha256"}].
  const nlohmann::json& table() const { return table_; }
  // The patch files by path relative to the app ("tidewell-patches/....zst").
  const std::map<std::string, std::string>& files() const { return files_; }

  // What the patches save, for the command's report: changed files, those with a patch, and the
  // bytes of those files against those of their smallest patches.
  struct Summary {
    size_t changedFiles = 0;
    size_t patchedFiles = 0;
    uint64_t patchedFileBytes = 0;
    uint64_t patchBytes = 0;
  };
  const Summary& summary() const { return summary_; }

 private:
  nlohmann::json table_ = nlohmann::json::object();
  std::map<std::string, std::string> files_;
  Summary summary_;
};

}  // namespace tw
