#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Json.h"

namespace tw {

class TWLoggerProtocol;
class UserDefaults;

// The cache manifest on disk and its integrity hash in the user defaults, kept as one pair: the one
// place that checks, reads and writes them.
//
// The file and the hash cannot be replaced in one step, so a write first records the new content's
// hash as pending ("TWCacheManifestFilePendingHash"), then replaces the file, then makes the pending
// hash the stored one ("TWCacheManifestFileHash"). A crash at any point leaves a file that matches
// the stored hash or the pending one, and either is accepted: the offline copy survives it.
//
// Reading takes the file as outside input: a broken layout, a NUL in a text or nesting beyond the
// property-list limit is refused like any other damaged file (binary lists as they are read, XML
// ones before libplist sees them). Callers serialize access (the engine's model lock).
class TWCacheManifestFile {
 public:
  static constexpr const char* kHashKey = "TWCacheManifestFileHash";
  static constexpr const char* kPendingHashKey = "TWCacheManifestFilePendingHash";

  enum class Outcome {
    Loaded,
    Corrupt,  // its hash matches neither the stored nor the pending one
    Invalid,  // unreadable, or not a property list whose root is a dictionary
  };
  struct Read {
    Outcome outcome = Outcome::Invalid;
    Json root;  // the root dictionary when loaded
  };

  TWCacheManifestFile(std::filesystem::path path, UserDefaults& defaults, TWLoggerProtocol* logger);

  const std::filesystem::path& path() const { return path_; }

  // Reads an existing file: checked against the hashes, then parsed. A file that matched the
  // pending hash (its write was cut short after the file was in place) makes that hash the stored
  // one.
  Read read();

  // True when the file's content hash and the stored hash are both known and differ, and the file
  // is not the one a cut-short write left either. Logs why a hash is missing.
  bool isCorrupted() const;

  // Replaces the file with bytes and stores their hash, as one change (above). False with the
  // reason when the file was not replaced; the previous pair then still holds.
  bool write(std::string_view bytes, std::string& error);

  // Stores the hash of the file as it is now (when one can be computed).
  void storeHashOfFile();

 private:
  // computed: the content hash of the file's bytes, absent when they could not be read.
  bool isCorrupted(const std::optional<std::string>& computed) const;
  void storeHash(const std::string& hash);

  std::filesystem::path path_;
  UserDefaults& defaults_;
  TWLoggerProtocol* logger_;
};

}  // namespace tw
