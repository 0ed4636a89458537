/*
 * Computes the content hash: every path ends in contentHashOfDigest, which serializes an MD5
 * digest of bytes or of a file as Base64, with "/" turned into "_" and the padding dropped.
 */
#include "cache/TWFileChecksum.h"

#include <algorithm>

namespace tw {

Md5Digest TWFileChecksum::md5HashOfData(std::string_view bytes) { return md5OfBytes(bytes); }

TWFileChecksum::Bytes TWFileChecksum::uuidOfData(const Bytes& bytes) { return bytes; }

std::string TWFileChecksum::serializeToString(std::span<const uint8_t> bytes) {
  std::string text = base64Encode(bytes);
  // Example: a 16-byte digest gives 24 Base64 characters ending in "=="; erasing the "=" leaves
  // 22.
  std::replace(text.begin(), text.end(), '/', '_');
  std::erase(text, '=');
  return text;
}

std::string TWFileChecksum::contentHashOfDigest(const Md5Digest& digest) {
  return serializeToString(uuidOfData(digest));
}

std::string TWFileChecksum::contentHashOfData(std::string_view bytes) {
  return contentHashOfDigest(md5HashOfData(bytes));
}

std::optional<std::string> TWFileChecksum::contentHashOfFile(const std::filesystem::path& path) {
  const auto digest = md5OfFile(path);
  // An unreadable file gives no hash at all rather than the hash of no bytes.
  if (!digest) {
    return std::nullopt;
  }
  return contentHashOfDigest(*digest);
}

std::optional<std::string> TWFileChecksum::contentHashOfFileData(
    const std::optional<std::string_view>& bytes) {
  if (!bytes) {
    return std::nullopt;
  }
  return contentHashOfData(*bytes);
}

}  // namespace tw
