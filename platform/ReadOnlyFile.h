#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/AtomicFile.h"

namespace tw {

// A regular file opened for reading and kept open: every read is of the file that was opened, even
// after another was renamed over its path. For answers that send part of a large file, or send it
// in pieces, without holding it in memory. Reads at any offset, from any thread.
class ReadOnlyFile {
 public:
  // What tells one state of a file from another without reading it: which file, its size and the
  // times of its last change (a write or a rename over the path gives another stamp).
  struct Stamp {
    FileIdentity identity;
    uint64_t size = 0;
    int64_t modifiedNanoseconds = 0;
    int64_t changedNanoseconds = 0;
    bool operator==(const Stamp&) const = default;
  };

  // Null when path names no regular file that can be opened for reading.
  static std::shared_ptr<const ReadOnlyFile> open(const std::filesystem::path& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // As the file was when opened.
  const Stamp& stamp() const { return stamp_; }
  uint64_t size() const { return stamp_.size; }

  // Up to length bytes from offset (fewer only at the end of the file); absent on a read error.
  std::optional<std::string> read(uint64_t offset, size_t length) const;
  // Hands the whole file to piece, in order, in pieces of at most pieceSize bytes; false on a read
  // error or when the file did not hold the size it had when opened.
  bool readAll(const std::function<void(std::string_view piece)>& piece, size_t pieceSize = 256 * 1024) const;

 private:
  ReadOnlyFile(int descriptor, std::filesystem::path path, Stamp stamp);

  int descriptor_;
  std::filesystem::path path_;
  Stamp stamp_;
};

}  // namespace tw
