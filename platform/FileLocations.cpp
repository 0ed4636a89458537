/*
 * Computes the app's data, cache and config folders, its bundle folder and the shell's web folder
 * from one state guarded by a mutex. configure, overrideRoot and setBundleDirectory change that
 * state. Each writable-folder query reads it under the lock and creates the folder if it is
 * missing. With a root override, folders go under that root by fixed child names; otherwise they
 * go under the XDG base for their kind, followed by the app id.
 */
#include "platform/FileLocations.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace tw {
namespace {

namespace fs = std::filesystem;

// The default app id holds until configure gives a non-empty one; bundle and root stay empty until
// set.
struct State {
  std::mutex mutex;
  std::string appId = "tidewell-shell";
  fs::path bundle;
  fs::path root;  // empty: the XDG folders
};

State& state() {
  static State s;
  return s;
}

// Tries HOME, then the password database, then the system temp folder, so a base exists even
// without HOME.
fs::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) {
    return home;
  }
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    return pw->pw_dir;
  }
  return fs::temp_directory_path();
}

// An XDG variable counts only when set to an absolute path; anything else is to be ignored.
fs::path xdgBase(const char* variable, const char* fallbackBelowHome) {
  if (const char* value = std::getenv(variable); value && *value) {
    fs::path path(value);
    if (path.is_absolute()) {
      return path;
    }
  }
  return homeDirectory() / fallbackBelowHome;
}

// Permissions become owner-only only when this call created the folder, and only on its last
// component; an existing folder keeps its mode. Errors are ignored and the path is returned
// regardless.
fs::path ensured(const fs::path& dir) {
  std::error_code ec;
  if (fs::create_directories(dir, ec)) {
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  return dir;
}

// The lock is held while the folder is created, so a concurrent overrideRoot cannot switch roots
// mid-way. With root /tmp/t, the data folder is /tmp/t/data; without a root, and with
// XDG_DATA_HOME unset and HOME /home/u, it is /home/u/.local/share/tidewell-shell.
fs::path writable(const char* rootChild, const char* variable, const char* fallbackBelowHome) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.root.empty()) {
    return ensured(s.root / rootChild);
  }
  return ensured(xdgBase(variable, fallbackBelowHome) / s.appId);
}

}  // namespace

void FileLocations::configure(const std::string& appId, const fs::path& bundle) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // An empty id keeps the current one, so folder paths never lose their app component.
  if (!appId.empty()) {
    s.appId = appId;
  }
  s.bundle = bundle;
}

void FileLocations::overrideRoot(const fs::path& root) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.root = root;
}

void FileLocations::setBundleDirectory(const fs::path& bundle) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.bundle = bundle;
}

fs::path FileLocations::applicationSupportDirectory() {
  return writable("data", "XDG_DATA_HOME", ".local/share");
}

fs::path FileLocations::cachesDirectory() { return writable("cache", "XDG_CACHE_HOME", ".cache"); }

fs::path FileLocations::configDirectory() { return writable("config", "XDG_CONFIG_HOME", ".config"); }

fs::path FileLocations::bundleDirectory() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // With no bundle configured, the working directory is used; on error current_path(ec) returns an
  // empty path.
  if (s.bundle.empty()) {
    std::error_code ec;
    return fs::current_path(ec);
  }
  return s.bundle;
}

fs::path FileLocations::shellWebDirectory() {
  std::error_code error;
  // Uses the executable's own path, so an installed build finds its web folder next to itself; if
  // that folder is missing, the source folder set at build time is used.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    const fs::path installed = (program.parent_path() / TIDEWELL_WEB_INSTALL_RELATIVE).lexically_normal();
    if (fs::is_directory(installed, error)) return installed;
  }
  return TIDEWELL_WEB_SOURCE_DIR;
}

std::string FileLocations::appId() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.appId;
}

}  // namespace tw
