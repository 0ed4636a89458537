/*
 * Wraps libcrypto's digest, Base64 and random calls in the byte, text and hex forms the rest of
 * the system uses. Md5Hasher keeps its EVP context behind a private struct so the header needs no
 * OpenSSL include; the one-shot MD5 helpers and md5OfFile all feed such a hasher, while the
 * SHA-256 file digest drives a context of its own. Both file digests share readFileInChunks, which
 * streams 64 KiB pieces and reports failure instead of a partial digest. lowerHex turns digests
 * and tokens into text, and the UUID helpers format random bytes in upper case.
 */
#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <stdexcept>

namespace tw {

namespace {

// The size of the one read buffer, so each file digest holds this much of the file at a time.
constexpr size_t kFileChunkSize = 64 * 1024;

// Lets unique_ptr free an EVP digest context with the library's own free function.
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Views text as unsigned bytes without copying, so the string_view overloads reuse the span ones;
// the view lives only as long as text.
std::span<const uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Owns the MD5 digest context; defined here so that only this file sees OpenSSL types.
struct Md5Hasher::Context {
  std::unique_ptr<EVP_MD_CTX, MdContextDeleter> md;
};

// Allocates and initialises the context at once, throwing when the library offers no MD5, so every
// later update and finish has a ready context.
Md5Hasher::Md5Hasher() : context_(std::make_unique<Context>()) {
  context_->md.reset(EVP_MD_CTX_new());
  if (!context_->md || EVP_DigestInit_ex(context_->md.get(), EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available from libcrypto");
  }
}

// Defined here, where Context is complete, so unique_ptr can destroy it.
Md5Hasher::~Md5Hasher() = default;

void Md5Hasher::update(std::span<const uint8_t> bytes) {
  // An empty piece changes nothing, so no library call is made for it.
  if (!bytes.empty()) {
    EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size());
  }
}

void Md5Hasher::update(std::string_view bytes) { update(asBytes(bytes)); }

// The reported length is not used: an MD5 digest is 16 bytes, the size of the zeroed array it is
// written into.
Md5Digest Md5Hasher::finish() {
  Md5Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md.get(), digest.data(), &length);
  return digest;
}

Md5Digest md5OfBytes(std::span<const uint8_t> bytes) {
  Md5Hasher hasher;
  hasher.update(bytes);
  return hasher.finish();
}

Md5Digest md5OfBytes(std::string_view bytes) { return md5OfBytes(asBytes(bytes)); }

namespace {

// Feeds a regular file's content to take in 64 KiB pieces; false when it is not a readable
// regular file or reading fails part-way (a partial digest would pass for a different file).
template <typename Take>
bool readFileInChunks(const std::filesystem::path& path, Take take) {
  // With an error code, is_regular_file returns false instead of throwing for a missing path, and
  // it also refuses directories and devices.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::vector<char> buffer(kFileChunkSize);
  // A short read sets eof and fail, so the loop ends after it, but the bytes it did get (gcount)
  // are still handed on first.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0) {
      take(std::string_view(buffer.data(), static_cast<size_t>(got)));
    }
  }
  // Success only when reading stopped at end of file without a hard error: a 100 KiB file gives a
  // 64 KiB piece, then a 36 KiB piece with eof set, and true.
  return !in.bad() && in.eof();
}

}  // namespace

// Each byte becomes two digits, high nibble first: 0xa5 gives "a5", so 16 MD5 bytes give 32
// characters.
std::string lowerHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0f];
  }
  return text;
}

// The hasher is built before the file is opened, so a library without MD5 throws instead of
// returning absent.
std::optional<Md5Digest> md5OfFile(const std::filesystem::path& path) {
  Md5Hasher hasher;
  if (!readFileInChunks(path, [&](std::string_view chunk) { hasher.update(chunk); })) {
    return std::nullopt;
  }
  return hasher.finish();
}

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed one-shot digest means the library lacks SHA-256, so it is thrown, unlike a file that
  // cannot be read, which is absent.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available from libcrypto");
  }
  return lowerHex(std::span<const uint8_t>(digest, length));
}

std::optional<std::string> sha256HexOfFile(const std::filesystem::path& path) {
  std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available from libcrypto");
  }
  // Each chunk goes straight into the context, so memory stays at one buffer whatever the file's
  // size.
  if (!readFileInChunks(path, [&](std::string_view chunk) {
        EVP_DigestUpdate(context.get(), chunk.data(), chunk.size());
      })) {
    return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return lowerHex(std::span<const uint8_t>(digest, length));
}

std::string base64Encode(std::span<const uint8_t> bytes) {
  // Empty input gives empty text with no library call.
  if (bytes.empty()) {
    return {};
  }
  // EVP_EncodeBlock writes 4 characters per 3 bytes plus a terminating zero, without line breaks.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  // written does not count the terminating zero, so the resize drops it: 4 bytes reserve 4 * 2 + 1
  // = 9 characters, of which 8 are written and kept.
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::string base64Encode(std::string_view bytes) { return base64Encode(asBytes(bytes)); }

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
  auto isAlphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // Split off the padding and check it, since EVP_DecodeBlock neither validates nor strips it.
  size_t dataLength = text.size();
  // Counts the trailing '=' signs to find where the data ends.
  while (dataLength > 0 && text[dataLength - 1] == '=') {
    --dataLength;
  }
  const size_t padding = text.size() - dataLength;
  // Refuses more than two '=', padding on text whose length is not a multiple of 4, and data that
  // leaves one character in its last group, which no encoder writes: "QQ==" and "QQ" pass, "QQ="
  // and "Q" do not.
  if (padding > 2 || (padding > 0 && text.size() % 4 != 0) || dataLength % 4 == 1) {
    return std::nullopt;
  }
  // Every data character must be in the standard alphabet, so '-', '_', whitespace or an '='
  // before the end are refused.
  for (size_t i = 0; i < dataLength; ++i) {
    if (!isAlphabet(text[i])) {
      return std::nullopt;
    }
  }
  // Only empty text reaches this point, since padding alone fails the checks above; it decodes to
  // no bytes.
  if (dataLength == 0) {
    return std::vector<uint8_t>{};
  }
  // Pads the data again to whole groups of four, so unpadded input decodes like padded: "QQ"
  // becomes "QQ==", and room for 3 bytes is allocated.
  std::string padded(text.substr(0, dataLength));
  padded.append((4 - dataLength % 4) % 4, '=');
  std::vector<uint8_t> out(padded.size() / 4 * 3);
  const int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                      static_cast<int>(padded.size()));
  if (decoded < 0) {
    return std::nullopt;
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  const size_t trailing = padded.size() - dataLength;
  // Drops one byte for each '=' that was appended: "QQ==" decodes to 3 bytes, minus 2, leaving the
  // single byte.
  out.resize(static_cast<size_t>(decoded) - trailing);
  return out;
}

// Writes 32 upper-case digits with a hyphen before bytes 4, 6, 8 and 10, giving the 8-4-4-4-12
// groups in 36 characters.
std::string uuidString(const std::array<uint8_t, 16>& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out.push_back('-');
    }
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

std::string randomUUID() {
  std::array<uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the random generator of libcrypto failed");
  }
  // The high nibble of byte 6 becomes 4 and the top two bits of byte 8 become binary 10, leaving
  // 122 of the 128 bits random.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuidString(bytes);
}

// Two digits per byte: 16 bytes give a 32-digit token.
std::string randomHexToken(size_t byteCount) {
  std::vector<uint8_t> bytes(byteCount);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("the random generator of libcrypto failed");
  }
  return lowerHex(bytes);
}

}  // namespace tw
