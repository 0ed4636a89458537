#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// The MD5, SHA-256, Base64 and UUID facilities the system needs, on OpenSSL's libcrypto. Any thread.

using Md5Digest = std::array<uint8_t, 16>;

// Incremental MD5 (RFC 1321): feed bytes in any number of pieces, then take the digest once.
// Used where content arrives in chunks (files, downloads) so it is never held whole in memory.
class Md5Hasher {
 public:
  Md5Hasher();
  ~Md5Hasher();
  Md5Hasher(const Md5Hasher&) = delete;
  Md5Hasher& operator=(const Md5Hasher&) = delete;

  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed so far; the hasher is spent afterwards.
  Md5Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

Md5Digest md5OfBytes(std::span<const uint8_t> bytes);
Md5Digest md5OfBytes(std::string_view bytes);

// MD5 of a file's content, read in 64 KiB pieces. Absent when the path does not name a readable
// regular file or reading fails part-way (a partial digest would pass for a different file).
std::optional<Md5Digest> md5OfFile(const std::filesystem::path& path);

// bytes as lower-case hexadecimal digits, two a byte.
std::string lowerHex(std::span<const uint8_t> bytes);

// SHA-256 (FIPS 180-4) as 64 lower-case hexadecimal digits, of bytes or of a file's content (absent
// as for md5OfFile).
std::string sha256Hex(std::string_view bytes);
std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path);

// Standard Base64 (RFC 4648: "+" and "/", "=" padding, no line breaks).
std::string base64Encode(std::span<const uint8_t> bytes);
std::string base64Encode(std::string_view bytes);
// Strict decoding of padded or unpadded standard Base64; absent on any other character or a
// length no encoder produces.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

// A random (version 4) UUID in canonical 8-4-4-4-12 form, upper-case hexadecimal.
std::string randomUUID();

// byteCount bytes of the system's cryptographic random generator as lower-case hexadecimal digits:
// a secret no one can guess.
std::string randomHexToken(size_t byteCount);

// The canonical upper-case text of 16 UUID bytes.
std::string uuidString(const std::array<uint8_t, 16>& bytes);

}  // namespace tw
