#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Status.h"

namespace tw {

// A lock on a file, let go when the holder ends, however it ends (the kernel drops it: a killed
// holder leaves no stale lock). Exclusive: one holder at a time. Shared: any number of shared
// holders at once, and none while an exclusive one holds it. Any thread.
class FileLock {
 public:
  enum class Kind { Exclusive, Shared };

  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock on path (created, with its folder, when missing), trying until wait has passed.
  // Unavailable when another holder keeps it from being taken; IOError when the file cannot be
  // opened or locked. Each call is a holder of its own, in this process too.
  static Result<std::unique_ptr<FileLock>> acquire(const std::filesystem::path& path,
                                                   std::chrono::milliseconds wait,
                                                   Kind kind = Kind::Exclusive);

  // Holds the lock as kind from now on, trying until wait has passed. Between the two the lock is
  // let go for a moment (the kernel does not change it in one step), so another holder may come in
  // first. On failure (Unavailable, IOError) this holds no lock at all.
  Status change(Kind kind, std::chrono::milliseconds wait);

  // The process ids of the holders of path's lock, in increasing order; empty when nobody holds
  // it, or when the system does not tell.
  static std::vector<long> holdersOf(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

 private:
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_;
};

}  // namespace tw
