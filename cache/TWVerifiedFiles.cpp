#include "cache/TWVerifiedFiles.h"

namespace tw {

bool TWVerifiedFiles::contains(const ReadOnlyFile& file, const std::string& digest) const {
  MutexLock lock(mutex_);
  auto it = files_.find(file.path());
  return it != files_.end() && it->second.stamp == file.stamp() && it->second.digest == digest;
}

void TWVerifiedFiles::add(const ReadOnlyFile& file, const std::string& digest) {
  MutexLock lock(mutex_);
  // Starting afresh when full keeps the bound without bookkeeping: a file forgotten is hashed once
  // more, that is all.
  if (files_.size() >= kCapacity && !files_.contains(file.path())) files_.clear();
  files_[file.path()] = Verified{file.stamp(), digest};
}

}  // namespace tw
