/*
 * Builds a .deb from a staging tree the caller owns. writeDebianArchive validates the control
 * fields, then normaliseTree fixes every mode and counts the installed size. It hashes the sorted
 * file list into md5sums and writes DEBIAN/control and DEBIAN/md5sums below root. It then runs
 * dpkg-deb to build the archive beside root. Only after that succeeds does it create outDir and
 * move the archive there.
 */
#include "apps/package/DebianArchive.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/Subprocess.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kControlFolder = "DEBIAN";

void setMode(const fs::path& path, fs::perms mode) {
  std::error_code error;
  // replace sets exactly these bits and drops any others the file had, such as group write.
  fs::permissions(path, mode, fs::perm_options::replace, error);
  if (error) throw std::runtime_error("cannot set the mode of " + path.string() + ": " + error.message());
}

// Gives every entry of the tree its package mode and lists its files, in a stable order. What
// dpkg-gencontrol counts as the installed size: each file in KiB rounded up, each folder one.
std::vector<std::string> normaliseTree(const fs::path& root, uint64_t& installedSizeKiB) {
  constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
  constexpr auto kPlain =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  std::vector<std::string> files;
  installedSizeKiB = 0;
  // The root gets 0755 too, since the iterator never visits it; it adds nothing to the size.
  setMode(root, kExecutable);
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path relative = fs::relative(it->path(), root);
    const fs::file_status status = it->symlink_status();
    if (fs::is_directory(status)) {
      setMode(it->path(), kExecutable);
      ++installedSizeKiB;
    } else if (fs::is_regular_file(status)) {
      // Only the owner's executable bit decides: mode 0744 becomes 0755, and 0664 becomes 0644.
      const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
      setMode(it->path(), executable ? kExecutable : kPlain);
      // Rounded up per file: 1 byte counts 1 KiB, 1025 bytes count 2, and an empty file counts 0.
      installedSizeKiB += (it->file_size() + 1023) / 1024;
      files.push_back(relative.generic_string());
    } else {
      throw std::runtime_error("a package holds folders and files only, and " + relative.string() +
                               " is neither");
    }
  }
  // Sorted so md5sums lists the same files in the same order on every build.
  std::sort(files.begin(), files.end());
  return files;
}

void writeControlFile(const fs::path& root, const std::string& name, const std::string& text) {
  if (const Status written = writeFileAtomicallyBelow(root, fs::path(kControlFolder) / name, text);
      !written.isOk()) {
    throw std::runtime_error(written.message());
  }
}

}  // namespace

fs::path writeDebianArchive(const fs::path& root, DebianControl control, std::time_t sourceDate,
                            const fs::path& outDir) {
  if (const Status valid = control.validate(); !valid.isOk()) throw std::runtime_error(valid.message());
  std::error_code error;
  // The tree must not hold DEBIAN yet, or normaliseTree below would count and hash it as installed
  // files.
  if (fs::exists(root / kControlFolder, error)) {
    throw std::runtime_error("the staging tree " + root.string() + " already has a " + kControlFolder +
                             " folder");
  }
  // control is a copy, so the Installed-Size counted here goes into this copy only.
  const std::vector<std::string> files = normaliseTree(root, control.installedSizeKiB);

  std::string md5sums;
  for (const std::string& file : files) {
    const std::optional<Md5Digest> digest = md5OfFile(root / file);
    if (!digest) throw std::runtime_error("cannot read " + (root / file).string());
    // Each line is the lower-case hex digest, two blanks, then the path relative to root with "/"
    // separators.
    md5sums += lowerHex(*digest) + "  " + file + "\n";
  }
  writeControlFile(root, "control", control.text());
  writeControlFile(root, "md5sums", md5sums);
  uint64_t controlSize = 0;  // not installed, so not counted
  // This second pass only gives the control files their modes; its count is discarded.
  normaliseTree(root / kControlFolder, controlSize);

  // Beside the tree, in the caller's folder, so a failed run leaves nothing in outDir.
  const fs::path built = root.parent_path() / control.fileName();
  const Result<SubprocessOutcome> outcome =
      runSubprocess({"dpkg-deb", "--root-owner-group", "-Zxz", "--build", root.string(), built.string()},
                    {{"SOURCE_DATE_EPOCH", std::to_string(sourceDate)}});
  if (!outcome.isOk()) throw std::runtime_error(outcome.status().message());
  if (outcome->exitStatus != 0) {
    throw std::runtime_error("dpkg-deb could not build the package: " + outcome->errors + outcome->output);
  }
  // outDir is created only after dpkg-deb succeeded, so a failed build creates no folder.
  fs::create_directories(outDir, error);
  if (error) throw std::runtime_error("cannot create " + outDir.string() + ": " + error.message());
  const fs::path target = outDir / control.fileName();
  if (const Status moved = moveFileAtomically(built, target); !moved.isOk()) {
    throw std::runtime_error(moved.message());
  }
  return target;
}

}  // namespace tw
