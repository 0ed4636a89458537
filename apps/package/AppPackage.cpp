/*
 * Turns an app folder into a Debian package in two steps. The constructor loads tidewell.json and
 * checks everything the package takes from the folder, throwing before anything is written: the
 * control fields, the desktop entry, the icon's place, the license, the shipped manifest and the
 * links. It then fills control_, desktopEntry_, iconPlace_, entries_ and sourceDate_. writeTo
 * later stages those into a temporary tree and hands it to writeDebianArchive. Files are read
 * twice, at checking and at staging, and the icon and license are resolved again each time through
 * fileOfAppFolder.
 */
#include "apps/package/AppPackage.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "apps/package/DebianArchive.h"
#include "apps/package/HicolorIcon.h"
#include "apps/shell/ShellAppFolder.h"
#include "cache/TWWebAppFolder.h"
#include "platform/AtomicFile.h"
#include "platform/Gzip.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// These folders are relative, so joined below the staging root they stay inside it.
constexpr const char* kApplications = "usr/share/applications";
constexpr const char* kHicolor = "usr/share/icons/hicolor";
constexpr const char* kDocs = "usr/share/doc";

// Compares path elements, not characters, so "/a/bc" is not within "/a/b". A path equal to outer
// counts as within. Both paths must be in the same form, which callers get from canonical or
// weakly_canonical.
bool isWithin(const fs::path& inner, const fs::path& outer) {
  auto [outerEnd, innerAt] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return outerEnd == outer.end();
}

// Each refusal names tidewell.json in the app folder as the file the problem lies in.
[[noreturn]] void refuse(const AppConfiguration& app, const std::string& problem) {
  throw AppConfigurationError(app.folder / AppConfiguration::kFileName, problem);
}

// The file a key of tidewell.json names: a file of the app folder, never one a link or ".." finds
// elsewhere (its content goes into the package).
fs::path fileOfAppFolder(const AppConfiguration& app, const char* key, const std::string& value) {
  std::error_code error;
  // canonical resolves links and "..", and fails on a missing file, which is refused like the
  // rest.
  const fs::path file = fs::canonical(app.folder / value, error);
  if (error || !isWithin(file, app.folder) || !fs::is_regular_file(file, error)) {
    refuse(app, std::string("\"") + key + "\" names \"" + value + "\", which is no file of the app folder");
  }
  return file;
}

// The time of the newest file: with SOURCE_DATE_EPOCH unset, the same folder gives the same package.
std::time_t sourceDateOf(const std::vector<fs::path>& files) {
  // A set SOURCE_DATE_EPOCH wins only when strtoll reads all of it as a number of zero or more.
  // Values such as "12x" or "-5" fall back to the files' newest time.
  if (const char* given = getenv("SOURCE_DATE_EPOCH"); given && *given) {
    char* end = nullptr;
    const long long seconds = std::strtoll(given, &end, 10);
    if (*end == '\0' && seconds >= 0) return static_cast<std::time_t>(seconds);
  }
  // Starts at the clock's epoch, so max keeps the latest write time among the files.
  std::chrono::system_clock::time_point newest{};
  for (const fs::path& file : files) {
    newest = std::max(newest, std::chrono::file_clock::to_sys(fs::last_write_time(file)));
  }
  return std::chrono::system_clock::to_time_t(newest);
}

// A folder of its own under the system's temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp replaces the six X in place, so pattern ends up naming the folder it made.
    std::string pattern = (fs::temp_directory_path() / "tidewell-package-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    // Errors are dropped, since a destructor may not throw.
    fs::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeBelow(const fs::path& root, const fs::path& relative, std::string_view bytes) {
  if (const Status written = writeFileAtomicallyBelow(root, relative, bytes); !written.isOk()) {
    throw std::runtime_error(written.message());
  }
}

void copyInto(const fs::path& source, const fs::path& target) {
  // copy_file makes no folders, so the target's parents are made first.
  fs::create_directories(target.parent_path());
  fs::copy_file(source, target);
}

}  // namespace

// The registry shellPluginsFor returns is discarded. It is called for the AppConfigurationError it
// throws when the shell could not run the app.
AppPackage::AppPackage(const fs::path& appFolder, const std::string& shellVersion)
    : app_(loadAppFolder(appFolder)) {
  (void)shellPluginsFor(app_);

  std::vector<std::string> missing;
  for (const auto& [key, value] :
       {std::pair{"version", &app_.version}, std::pair{"maintainer", &app_.maintainer}}) {
    if (value->empty()) missing.push_back(std::string("\"") + key + "\"");
  }
  if (!missing.empty()) {
    // Only two keys are checked, so front and back name all that are missing. With both empty, the
    // message reads: a package needs "version" and "maintainer".
    refuse(app_, "a package needs " + missing.front() + (missing.size() > 1 ? " and " + missing.back() : "") +
                     " (docs/shipping.md)");
  }

  control_.package = app_.id;
  control_.version = app_.version;
  control_.architecture = "all";
  control_.maintainer = app_.maintainer;
  // For example, shellVersion "1.4" gives "tidewell-shell (>= 1.4)". validate checks this field
  // only for control characters.
  control_.depends = "tidewell-shell (>= " + shellVersion + ")";
  const std::string description = app_.description.empty() ? desktopEntryFor(app_).name : app_.description;
  // For example, "Notes app\nKeeps notes." gives the summary "Notes app" and the long description
  // "Keeps notes.". Without a line break, all of it is the summary and the long description stays
  // empty.
  const size_t lineEnd = description.find('\n');
  control_.summary = description.substr(0, lineEnd);
  if (lineEnd != std::string::npos) control_.longDescription = description.substr(lineEnd + 1);
  // An empty long description, or one of only blanks and line breaks, is replaced, so the control
  // file always has extended text.
  if (control_.longDescription.find_first_not_of("\n ") == std::string::npos) {
    control_.longDescription = desktopEntryFor(app_).name +
                               " is a web app that runs in a window of its own in Tidewell Shell, offline "
                               "from the copy of it the package holds.";
  }
  // The finished fields are checked here against Debian's rules: id, version, maintainer and the
  // rest. This happens before any file is written.
  if (const Status valid = control_.validate(); !valid.isOk())
    refuse(app_, "cannot be packaged: " + valid.message());

  desktopEntry_ = desktopEntryFor(app_);
  desktopEntry_.program = kInstalledShell;
  desktopEntry_.appFolder = fs::path(kInstalledApps) / app_.id;
  // The icon's name is the desktop id without ".desktop": "org.x.App.desktop" gives "org.x.App".
  // The entry's Icon key then matches the file name hicolorPlaceOf builds.
  const std::string iconName = desktopEntry_.desktopId.substr(0, desktopEntry_.desktopId.rfind(".desktop"));
  if (!app_.icon.empty()) {
    const Result<fs::path> place = hicolorPlaceOf(fileOfAppFolder(app_, "icon", app_.icon), iconName);
    if (!place.isOk()) refuse(app_, place.status().message());
    iconPlace_ = *place;
    desktopEntry_.icon = iconName;
  }
  if (const Status valid = desktopEntry_.validate(); !valid.isOk()) refuse(app_, valid.message());
  if (!app_.license.empty()) (void)fileOfAppFolder(app_, "license", app_.license);

  // The copy the app ships must be the one its manifest lists, or the shell would refuse (or, for
  // a start page, wrongly serve) its files.
  const fs::path www = app_.folder / "www";
  std::error_code error;
  if (fs::is_directory(www, error)) {
    const std::string application =
        TWWebAppFolder::trimmedApplicationPath(app_.preferences.getString("DefaultApplicationURL"));
    if (application.empty()) {
      refuse(app_,
             "the app ships www/, and its manifest names the files under the application path of the "
             "preference \"DefaultApplicationURL\", which is not set");
    }
    const fs::path manifest = www / TWWebAppFolder::kManifestName;
    if (!TWWebAppFolder::read(application, www).isShippedManifest(manifest)) {
      throw std::runtime_error(manifest.string() + " does not list the files of " + www.string() +
                               " as they are; run: tidewell-manifest " + application + " " + www.string());
    }
  }
  // The folder is walked only for an app that passed every check above.
  readEntries();
}

void AppPackage::readEntries() {
  std::vector<fs::path> sources;
  // The walk does not enter linked folders; a link to a folder fails the regular-file check below
  // and is refused.
  for (auto it = fs::recursive_directory_iterator(app_.folder); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path relative = fs::relative(it->path(), app_.folder);
    const fs::file_status status = it->symlink_status();
    // symlink_status sees a link as a link, not as what it leads to. source starts as the entry's
    // own path.
    Entry entry{relative, it->path(), fs::is_directory(status)};
    if (fs::is_symlink(status)) {
      std::error_code error;
      // A link inside the folder is packaged as a plain copy of the file it leads to, after the
      // same check fileOfAppFolder makes.
      entry.source = fs::canonical(it->path(), error);
      if (error || !isWithin(entry.source, app_.folder) || !fs::is_regular_file(entry.source, error)) {
        throw std::runtime_error(it->path().string() +
                                 " is a link to something other than a file of the app folder; a package "
                                 "holds the app folder's own files only");
      }
    } else if (!entry.folder && !fs::is_regular_file(status)) {
      throw std::runtime_error(it->path().string() + " is neither a folder nor a file");
    }
    // Only files count toward the date, through their resolved source, so a link contributes its
    // target's write time.
    if (!entry.folder) sources.push_back(entry.source);
    entries_.push_back(std::move(entry));
  }
  sources.push_back(app_.folder / AppConfiguration::kFileName);
  sourceDate_ = sourceDateOf(sources);
}

fs::path AppPackage::writeTo(const fs::path& outDir) const {
  std::error_code error;
  // weakly_canonical accepts an outDir that does not exist yet, resolving whatever part of it
  // exists. An outDir equal to the app folder is refused as well.
  const fs::path target = fs::weakly_canonical(outDir, error);
  if (error || isWithin(target, app_.folder)) {
    throw std::runtime_error("write the package outside the app folder, not to " + outDir.string());
  }
  // staging is removed when writeTo returns or throws, after writeDebianArchive has moved the
  // package out to target.
  const TemporaryFolder staging;
  // The tree sits in "root" below staging because writeDebianArchive writes the archive file
  // beside the tree, in staging itself.
  const fs::path root = staging.path() / "root";
  stage(root);
  return writeDebianArchive(root, control_, sourceDate_, target);
}

void AppPackage::stage(const fs::path& root) const {
  // relative_path drops the leading "/", since joining an absolute path would replace root instead
  // of going below it. For example, the id "notes" gives root/usr/share/tidewell/apps/notes.
  const fs::path appRoot = root / fs::path(kInstalledApps).relative_path() / app_.id;
  fs::create_directories(appRoot);
  for (const Entry& entry : entries_) {
    if (entry.folder) {
      fs::create_directories(appRoot / entry.relative);
    } else {
      // A link's entry copies its target's bytes, so the package holds a plain file where the
      // folder had a link.
      copyInto(entry.source, appRoot / entry.relative);
    }
  }
  desktopEntry_.writeInto(root / kApplications, DesktopEntry::ProgramLookup::InstalledLater);
  // The icon is resolved again from tidewell.json's value, since only its place below hicolor was
  // kept.
  if (iconPlace_) copyInto(fileOfAppFolder(app_, "icon", app_.icon), root / kHicolor / *iconPlace_);

  const fs::path docs = fs::path(kDocs) / app_.id;
  writeBelow(root, docs / "copyright", copyrightText());
  writeBelow(root, docs / "changelog.gz", gzipCompress(changelogText(), GzipLevel::Smallest));
}

std::string AppPackage::copyrightText() const {
  if (!app_.license.empty()) {
    const std::optional<std::string> text = readWholeFile(fileOfAppFolder(app_, "license", app_.license));
    if (!text) throw std::runtime_error("cannot read the license file " + app_.license);
    return *text;
  }
  return desktopEntry_.name + " (" + app_.id + ") " + app_.version + ", packaged by " + app_.maintainer +
         ".\n\nIts tidewell.json names no license file (\"license\"): ask its maintainer under which terms "
         "it may be used and passed on.\n";
}

std::string AppPackage::changelogText() const {
  char date[64];
  struct tm utc {};
  // The date is the source date in UTC, so a rebuild with the same source date writes the same
  // changelog. 64 bytes hold the formatted trailer date with room to spare.
  gmtime_r(&sourceDate_, &utc);
  strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return app_.id + " (" + app_.version + ") unstable; urgency=medium\n\n  * " + desktopEntry_.name + " " +
         app_.version + ".\n\n -- " + app_.maintainer + "  " + date + "\n";
}

}  // namespace tw
