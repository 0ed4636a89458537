/*
 * Converts Ed25519 keys and signatures between OpenSSL key objects and their PEM and Base64 texts.
 * Private keys are parsed from PEM on each call and refused unless their type is Ed25519. Public
 * keys and signatures are Base64-decoded and checked for length before any library call. Every
 * OpenSSL handle is owned by a unique_ptr with its matching free function, so early returns
 * release it.
 */
#include "platform/Ed25519.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/Crypto.h"

namespace tw {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// Raw sizes of an Ed25519 public key and signature; their Base64 texts are 44 and 88 characters
// long.
constexpr size_t kKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

// Reads the first PEM private key in the text with no password supplied; a key of any other type,
// such as RSA, gives null, so it can never be used to sign.
Key privateKeyFromPem(std::string_view pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return nullptr;
  return key;
}

// Takes the raw public bytes, refuses any length other than 32, and Base64-encodes them.
std::optional<std::string> publicKeyText(EVP_PKEY* key) {
  unsigned char raw[kKeyBytes];
  size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != kKeyBytes) return std::nullopt;
  return base64Encode(std::string_view(reinterpret_cast<const char*>(raw), length));
}

}  // namespace

Ed25519KeyPair generateEd25519KeyPair() {
  // Draws the key from the library's random source; failure throws, as there is no key to return.
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) throw std::runtime_error("cannot make an Ed25519 key");
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw std::runtime_error("cannot write an Ed25519 key");
  }
  // BIO_get_mem_data points into the BIO's own buffer, so the text is copied into the pair before
  // bio is freed on return.
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  Ed25519KeyPair pair;
  pair.privateKeyPem.assign(data, static_cast<size_t>(length));
  pair.publicKey = publicKeyText(key.get()).value_or("");
  return pair;
}

std::optional<std::string> ed25519PublicKeyOf(std::string_view privateKeyPem) {
  Key key = privateKeyFromPem(privateKeyPem);
  return key ? publicKeyText(key.get()) : std::nullopt;
}

std::optional<std::string> signEd25519(std::string_view privateKeyPem, std::string_view message) {
  Key key = privateKeyFromPem(privateKeyPem);
  if (!key) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  unsigned char signature[kSignatureBytes];
  size_t length = sizeof signature;
  // Ed25519 signs the message itself (no separate digest): one-shot only.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return std::nullopt;
  }
  return base64Encode(std::string_view(reinterpret_cast<const char*>(signature), length));
}

bool isEd25519PublicKey(std::string_view publicKey) {
  auto raw = base64Decode(publicKey);
  return raw && raw->size() == kKeyBytes;
}

bool verifyEd25519(std::string_view publicKey, std::string_view message, std::string_view signature) {
  auto rawKey = base64Decode(publicKey);
  auto rawSignature = base64Decode(signature);
  // Sizes are checked before a key is built, so a key or signature of the wrong length gives false
  // without reaching the library.
  if (!rawKey || rawKey->size() != kKeyBytes || !rawSignature || rawSignature->size() != kSignatureBytes) {
    return false;
  }
  Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, rawKey->data(), rawKey->size()));
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Only a result of exactly 1 counts: 0 (a mismatch) and negative values (errors) both give
  // false.
  return EVP_DigestVerify(context.get(), rawSignature->data(), rawSignature->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace tw
