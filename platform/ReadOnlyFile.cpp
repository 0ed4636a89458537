/*
 * Opens a regular file once, takes its stamp from that descriptor, and serves positional reads
 * from it until the object dies; readAll walks the size recorded at open through read.
 */
#include "platform/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tw {

namespace {

// Seconds and the nanosecond part as one count: 2 s and 5 ns give 2000000005.
int64_t nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; }

}  // namespace

std::shared_ptr<const ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  // The stamp comes from the open descriptor, not the path, so it describes the very file later
  // reads see; anything but a regular file is closed and refused.
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return nullptr;
  }
  Stamp stamp;
  stamp.identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
  stamp.size = static_cast<uint64_t>(status.st_size);
  stamp.modifiedNanoseconds = nanoseconds(status.st_mtim);
  stamp.changedNanoseconds = nanoseconds(status.st_ctim);
  return std::shared_ptr<const ReadOnlyFile>(new ReadOnlyFile(descriptor, path, stamp));
}

ReadOnlyFile::ReadOnlyFile(int descriptor, std::filesystem::path path, Stamp stamp)
    : descriptor_(descriptor), path_(std::move(path)), stamp_(stamp) {}

ReadOnlyFile::~ReadOnlyFile() { ::close(descriptor_); }

std::optional<std::string> ReadOnlyFile::read(uint64_t offset, size_t length) const {
  std::string bytes(length, '\0');
  size_t filled = 0;
  // pread may return fewer bytes than asked, so it loops; EINTR retries, and zero means end of
  // file, leaving the string short.
  while (filled < length) {
    const ssize_t got =
        ::pread(descriptor_, bytes.data() + filled, length - filled, static_cast<off_t>(offset + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

bool ReadOnlyFile::readAll(const std::function<void(std::string_view piece)>& piece, size_t pieceSize) const {
  uint64_t offset = 0;
  while (offset < stamp_.size) {
    const auto bytes = read(offset, static_cast<size_t>(std::min<uint64_t>(pieceSize, stamp_.size - offset)));
    // An empty read before the recorded size means the file shrank since it was opened; stopping
    // also keeps the loop from spinning.
    if (!bytes || bytes->empty()) return false;
    piece(*bytes);
    offset += bytes->size();
  }
  return true;
}

}  // namespace tw
