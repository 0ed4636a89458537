#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Crypto.h"

namespace tw {

// The content hash that identifies a file's content: the MD5 digest in Base64 with "/" replaced
// by "_" and the "=" padding removed (22 characters; "+" is kept). It is the query of every
// versioned resource URL, so a query without "=" reads as a version. Stateless; any thread.
class TWFileChecksum {
 public:
  using Bytes = std::array<uint8_t, 16>;

  static Md5Digest md5HashOfData(std::string_view bytes);
  // The 16 digest bytes taken as a UUID value: unchanged.
  static Bytes uuidOfData(const Bytes& bytes);
  static std::string serializeToString(std::span<const uint8_t> bytes);

  static std::string contentHashOfData(std::string_view bytes);
  // The content hash of the file's whole content, read in pieces; absent when nothing readable
  // is at the path.
  static std::optional<std::string> contentHashOfFile(const std::filesystem::path& path);
  // Absent when no bytes are given.
  static std::optional<std::string> contentHashOfFileData(const std::optional<std::string_view>& bytes);
  // The content hash of a digest made elsewhere (e.g. while a download streams to disk).
  static std::string contentHashOfDigest(const Md5Digest& digest);
};

}  // namespace tw
