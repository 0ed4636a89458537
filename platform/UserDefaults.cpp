/*
 * Keeps the settings as one JSON object in memory, loaded from its file at construction and
 * written back whole after every change. Each getter and setter holds mutex_ throughout, so a read
 * never sees a half-made change and two flushes never interleave; the Locked helpers expect that
 * lock held. standard() hands out one store per configuration path for the life of the process.
 */
#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/DeviceLog.h"
#include "platform/FileLocations.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Loops because write may take only part of the data; EINTR is retried, and a zero-byte write
// counts as failure so the loop cannot spin.
bool writeAll(int fd, const std::string& data) {
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

// Writes data beside target and renames it over target, so readers see the old or the new file,
// never a torn one.
bool replaceAtomically(const fs::path& target, const std::string& data) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  // A hidden name in the target's own folder keeps the rename on one file system; mkstemp fills in
  // the six Xs.
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());  // created with mode 0600
  if (fd < 0) {
    deviceLog("UserDefaults",
              "cannot create a temporary file for " + target.string() + ": " + std::strerror(errno));
    return false;
  }
  // close runs whether or not writing succeeded, so the descriptor is not leaked; fsync comes
  // before the rename so the new name only ever points at written data.
  const bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  // On any failure, the rename's included, the temporary file is unlinked so no stray copy is left
  // beside the store.
  if (!ok || !closed || ::rename(tmpl.c_str(), target.c_str()) != 0) {
    deviceLog("UserDefaults", "cannot write " + target.string() + ": " + std::strerror(errno));
    ::unlink(tmpl.c_str());
    return false;
  }
  return true;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  // One store per file: tests move the config folder between cases, and a caller's reference must
  // stay valid, so stores are kept for the life of the process.
  static std::mutex mutex;
  static std::map<fs::path, std::unique_ptr<UserDefaults>> stores;
  const fs::path file = FileLocations::configDirectory() / "defaults.json";
  std::lock_guard lock(mutex);
  // operator[] inserts an empty slot for a path not seen yet; the unique_ptr keeps each store's
  // address fixed as the map grows.
  auto& slot = stores[file];
  if (!slot) {
    slot = std::make_unique<UserDefaults>(file);
  }
  return *slot;
}

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {
  std::lock_guard lock(mutex_);
  loadLocked();
}

void UserDefaults::loadLocked() {
  std::ifstream in(file_, std::ios::binary);
  // A missing or unopenable file leaves the empty object, as on a first run.
  if (!in) {
    return;
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  // With false as the third argument, parse returns a discarded value instead of throwing on bad
  // JSON.
  Json parsed = Json::parse(buffer.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    // A damaged store must not stop the app; it is rewritten at the next change.
    deviceLog("UserDefaults", "ignoring unreadable store " + file_.string());
    return;
  }
  values_ = std::move(parsed);
}

// The whole object is rewritten on every change, indented by two spaces and ended by a newline.
bool UserDefaults::flushLocked() { return replaceAtomically(file_, values_.dump(2) + "\n"); }

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<bool> UserDefaults::boolForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end() || !it->is_boolean()) {
    return std::nullopt;
  }
  return it->get<bool>();
}

std::optional<int64_t> UserDefaults::integerForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  // A stored value of another JSON type reads as absent, like a missing key; a floating value such
  // as 3.0 is not an integer here.
  if (it == values_.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  return it->get<int64_t>();
}

std::optional<Json> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) {
    return std::nullopt;
  }
  return *it;
}

bool UserDefaults::setString(const std::string& key, const std::string& value) {
  return setObject(key, value);
}

bool UserDefaults::setBool(const std::string& key, bool value) { return setObject(key, value); }

bool UserDefaults::setInteger(const std::string& key, int64_t value) { return setObject(key, value); }

bool UserDefaults::setObject(const std::string& key, const Json& value) {
  std::lock_guard lock(mutex_);
  values_[key] = value;
  return flushLocked();
}

bool UserDefaults::removeObject(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Erasing an absent key still rewrites the file.
  values_.erase(key);
  return flushLocked();
}

}  // namespace tw
