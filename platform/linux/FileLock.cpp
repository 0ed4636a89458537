/*
 * Implements FileLock with flock on a file created and opened at the lock's path. acquire() opens
 * the file and retries a non-blocking lock until the wait has passed, and change() switches kind
 * on the same descriptor. The destructor's close releases the lock. holdersOf() reads /proc/locks
 * to list the processes holding any lock on the file's device and inode.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tw {

FileLock::~FileLock() { ::close(fd_); }

namespace {

// Locks fd as kind, trying until wait has passed.
Status lock(int fd, const std::filesystem::path& path, FileLock::Kind kind, std::chrono::milliseconds wait) {
  // LOCK_NB lets the loop poll against a deadline instead of blocking without end.
  const int operation = (kind == FileLock::Kind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(fd, operation) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Status::ioError("cannot lock " + path.string() + ": " + std::strerror(errno));
    }
    // The deadline is checked only after a failed attempt, so a zero wait still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return Status::unavailable(path.string() + " is held by another process");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return Status::ok();
}

}  // namespace

Result<std::unique_ptr<FileLock>> FileLock::acquire(const std::filesystem::path& path,
                                                    std::chrono::milliseconds wait, Kind kind) {
  std::error_code ec;
  // The error is ignored here; a missing folder shows up as open's failure below.
  std::filesystem::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return Status::ioError("cannot open " + path.string() + ": " + std::strerror(errno));
  }
  if (Status locked = lock(fd, path, kind, wait); !locked.isOk()) {
    ::close(fd);
    return locked;
  }
  return std::unique_ptr<FileLock>(new FileLock(path, fd));
}

Status FileLock::change(Kind kind, std::chrono::milliseconds wait) {
  Status changed = lock(fd_, path_, kind, wait);
  // A flock conversion may drop the old lock before failing to take the new one, so the lock is
  // released entirely; after a failed change() the caller holds none.
  if (!changed.isOk()) ::flock(fd_, LOCK_UN);
  return changed;
}

// The kernel lists every lock it holds in /proc/locks, one a line, by the locked file's device
// and inode: "1: FLOCK  ADVISORY  READ 1234 fe:00:10953505 0 EOF". Lines with "->" are waiters.
std::vector<long> FileLock::holdersOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  char file[64];
  // Built in the /proc/locks form major:minor:inode, with the device numbers in two-digit hex,
  // e.g. "fe:00:10953505".
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  std::vector<long> holders;
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, id;
    long pid = 0;
    // Waiting requests carry "->" in the second field and are skipped.
    if (!(fields >> number >> kind) || kind == "->") continue;
    if (!(fields >> mode >> access >> pid >> id) || id != file || pid <= 0) continue;
    holders.push_back(pid);
  }
  // A process can hold several locks on one file, so its id is listed once.
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  return holders;
}

}  // namespace tw
