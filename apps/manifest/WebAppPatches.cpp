/*
 * Builds the patch table for a new web-app version from the files of earlier publications.
 * readEarlier parses an earlier site's manifest.json and takes the paths its urlVersions lists
 * under /<app>/. It then reads only those paths found as regular files under site/<app>, giving a
 * path-to-content map. The constructor takes each file of the new folder as served under the token
 * and makes one byte patch per distinct earlier content that differs. It keeps the patches at most
 * half the file's size, recording them in table_ by absolute address and in files_ by patch file
 * name, and tallies summary_.
 */
#include "apps/manifest/WebAppPatches.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "cache/TWBytePatch.h"
#include "cache/TWFileChecksum.h"
#include "platform/AtomicFile.h"
#include "platform/Crypto.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// A content hash as a file name any host keeps as it is: some object stores read "+" in a path
// as a blank. ("-" is not in the hash's alphabet, so no two hashes meet.)
std::string fileNameOf(std::string contentHash) {
  // For example, a hash "ab+c" becomes the name "ab-c"; the table's "base" field keeps the hash
  // unchanged.
  std::replace(contentHash.begin(), contentHash.end(), '+', '-');
  return contentHash;
}

}  // namespace

WebAppPatches::EarlierVersion WebAppPatches::readEarlier(const fs::path& site,
                                                         const std::string& applicationPath) {
  const fs::path root = site / applicationPath;
  const std::optional<std::string> text = readWholeFile(root / TWWebAppFolder::kManifestName);
  if (!text) {
    throw std::runtime_error("no version of " + applicationPath + " was published in " + site.string() +
                             " (no " + (root / TWWebAppFolder::kManifestName).string() + ")");
  }
  // With exceptions off, bad JSON parses to a discarded value that fails is_object below, so the
  // error raised is "is not a manifest".
  const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
  const nlohmann::json* versions = nullptr;
  if (document.is_object() && document.contains("manifest") && document["manifest"].is_object()) {
    auto it = document["manifest"].find("urlVersions");
    if (it != document["manifest"].end() && it->is_object()) versions = &*it;
  }
  if (!versions)
    throw std::runtime_error((root / TWWebAppFolder::kManifestName).string() + " is not a manifest");

  // The files the manifest lists, read where the publication wrote them: the manifest's paths
  // only choose among the files found, never lead anywhere themselves.
  const std::string prefix = "/" + applicationPath + "/";
  std::set<std::string> listed;
  for (const auto& [path, suffix] : versions->items()) {
    // With app "mail", "/mail/app.js" gives "app.js", while "/other/x.js" is skipped.
    if (!path.starts_with(prefix)) continue;
    const std::string relative = path.substr(prefix.size());
    // Keeps paths for which carriesVersionToken is false, and start pages even when it is true.
    if (!TWWebAppFolder::carriesVersionToken(relative) || TWWebAppFolder::isStartPage(relative)) {
      listed.insert(relative);
    }
  }
  EarlierVersion earlier;
  earlier.site = site;
  std::error_code error;
  // A listed path with no file on disk is simply absent from files; an iteration error ends the
  // loop and is thrown after it.
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_symlink() || !it->is_regular_file()) continue;
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (!listed.count(relative)) continue;
    std::optional<std::string> content = readWholeFile(it->path());
    if (!content) throw std::runtime_error("cannot read " + it->path().string());
    earlier.files.emplace(relative, std::move(*content));
  }
  if (error) throw std::runtime_error("cannot read " + root.string() + ": " + error.message());
  return earlier;
}

WebAppPatches::WebAppPatches(const TWWebAppFolder& folder, const std::string& token,
                             const std::vector<EarlierVersion>& earlier) {
  const std::string prefix = "/" + folder.applicationPath() + "/";
  // For example "tidewell-patches/": patch files are written under this folder beside the app's
  // own files, so a folder file there could share a patch's name.
  const std::string folderPrefix = std::string(kFolderName) + "/";
  for (const auto& [path, file] : folder.files()) {
    if (path.starts_with(folderPrefix)) {
      throw std::runtime_error("the web app has a file in " + std::string(kFolderName) +
                               "/, where the patches go: " + path);
    }
  }
  for (const auto& [path, file] : folder.files()) {
    const std::string target = folder.servedContent(path, token);
    // Empty files and files above TWBytePatch::kMaxFileBytes get no patch and are not counted in
    // the summary.
    if (target.empty() || target.size() > TWBytePatch::kMaxFileBytes) continue;
    const std::string targetName = fileNameOf(TWFileChecksum::contentHashOfData(target));
    std::set<std::string> bases;
    bool changed = false;
    std::optional<size_t> smallest;
    for (const EarlierVersion& version : earlier) {
      auto base = version.files.find(path);
      // An earlier version that lacks the path or holds identical content neither marks the file
      // changed nor yields a patch.
      if (base == version.files.end() || base->second == target) continue;
      changed = true;
      const std::string baseHash = TWFileChecksum::contentHashOfData(base->second);
      // The same base content in two earlier versions would give the same patch name, so the patch
      // is made once.
      if (!bases.insert(baseHash).second) continue;
      std::optional<std::string> patch = TWBytePatch::make(base->second, target);
      // Not worth a patch: the client would fetch nearly as much and rebuild it too.
      if (!patch || patch->size() * 2 > target.size()) continue;
      const std::string name = folderPrefix + fileNameOf(baseHash) + "-" + targetName + ".zst";
      // Keyed by the absolute address, for example "/mail/app.js", with a list because several
      // bases may each have a patch.
      table_[prefix + path].push_back({{"base", baseHash},
                                       {"path", prefix + name},
                                       {"size", patch->size()},
                                       {"sha256", sha256Hex(*patch)}});
      // With patches of 300 and 200 bytes from two bases, the summary records 200.
      smallest = std::min(smallest.value_or(patch->size()), patch->size());
      files_[name] = std::move(*patch);
    }
    // A file changed but with no patch kept counts only in changedFiles.
    if (!changed) continue;
    ++summary_.changedFiles;
    if (!smallest) continue;
    ++summary_.patchedFiles;
    summary_.patchedFileBytes += target.size();
    summary_.patchBytes += *smallest;
  }
}

}  // namespace tw
