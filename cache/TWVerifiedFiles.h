#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/Mutex.h"
#include "platform/ReadOnlyFile.h"

namespace tw {

// Cache files whose check passed, each with the stamp it had then (ReadOnlyFile::Stamp) and the
// digest it passed against: a file opened again unchanged, for the same digest, need not be
// hashed again. Answers that send part of a file (byte ranges, media) rely on it, so a player that
// seeks through a large video does not read all of it at each seek; whole-file answers check the
// bytes they send every time. Holds a bounded number of files. Any thread.
class TWVerifiedFiles {
 public:
  static constexpr size_t kCapacity = 256;

  bool contains(const ReadOnlyFile& file, const std::string& digest) const;
  void add(const ReadOnlyFile& file, const std::string& digest);

 private:
  struct Verified {
    ReadOnlyFile::Stamp stamp;
    std::string digest;
  };

  mutable Mutex mutex_;
  std::map<std::filesystem::path, Verified> files_ TW_GUARDED_BY(mutex_);
};

}  // namespace tw
