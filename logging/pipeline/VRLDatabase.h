#pragma once

#include <filesystem>
#include <memory>

namespace tw {

// One key-value collection store file on SQLite, opened at most once per path in the process.
// Opening creates the table and switches the file to write-ahead logging; a file that is not a
// database or fails its integrity check is moved aside to "<path>.corrupt" (its readable rows
// copied into the fresh file) so logging goes on. Any thread.
class VRLDatabase {
 public:
  // The database for path, opened on first use and shared while anyone holds it. Null when the
  // file cannot be opened or created; the reason goes to the device log.
  static std::shared_ptr<VRLDatabase> open(const std::filesystem::path& path);

  explicit VRLDatabase(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tw
