#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/Status.h"

namespace tw {

// An exclusive lock on a file, held by one process at a time and let go when the holder ends,
// however it ends (the kernel drops it: a killed holder leaves no stale lock). The holder's
// process id is written into the file, for whoever is refused. Any thread.
class FileLock {
 public:
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on path (created, with its folder, when missing), trying until wait has passed.
  // Unavailable when another process still holds it; IOError when the file cannot be opened or
  // locked.
  static Result<std::unique_ptr<FileLock>> acquire(const std::filesystem::path& path,
                                                   std::chrono::milliseconds wait);

  // The process id the holder wrote into path, when there is one and it is still alive.
  static std::optional<long> holderOf(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_;
};

}  // namespace tw
