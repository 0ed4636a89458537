#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

#include "platform/Crypto.h"
#include "platform/Ed25519.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The PEM form of a raw 32-byte Ed25519 secret, as OpenSSL's tools would write it.
std::string pemOfSecret(const std::vector<uint8_t>& secret) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, secret.data(), secret.size());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

// RFC 8032, section 7.1, test 2: a one-byte message.
TEST(Ed25519Test, SignsAndVerifiesTheStandardTestVector) {
  const std::string pem =
      pemOfSecret(fromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"));
  const std::string publicKey =
      base64Encode(fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"));
  const std::string message(1, '\x72');
  const std::string signature =
      base64Encode(fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                           "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"));

  EXPECT_EQ(ed25519PublicKeyOf(pem), publicKey);
  EXPECT_EQ(signEd25519(pem, message), signature);
  EXPECT_TRUE(verifyEd25519(publicKey, message, signature));
}

TEST(Ed25519Test, AnyChangeOrAnotherKeyFailsVerification) {
  const Ed25519KeyPair pair = generateEd25519KeyPair();
  const Ed25519KeyPair other = generateEd25519KeyPair();
  EXPECT_TRUE(isEd25519PublicKey(pair.publicKey));
  EXPECT_NE(pair.publicKey, other.publicKey);
  const std::string manifest = R"({"manifest":{"versionToken":"v2"}})";
  const auto signature = signEd25519(pair.privateKeyPem, manifest);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verifyEd25519(pair.publicKey, manifest, *signature));

  std::string changed = manifest;
  changed.insert(changed.size() - 1, " ");  // the same JSON value, other bytes
  struct Case {
    const char* name;
    std::string key;
    std::string message;
    std::string signature;
  };
  const Case cases[] = {
      {"changed bytes", pair.publicKey, changed, *signature},
      {"another key", other.publicKey, manifest, *signature},
      {"another key's signature", pair.publicKey, manifest, *signEd25519(other.privateKeyPem, manifest)},
      {"not Base64", pair.publicKey, manifest, "not a signature!"},
      {"short signature", pair.publicKey, manifest, signature->substr(0, 40)},
      {"malformed key", "AAAA", manifest, *signature},
      {"empty signature", pair.publicKey, manifest, ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verifyEd25519(c.key, c.message, c.signature)) << c.name;
  }
  EXPECT_FALSE(signEd25519("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n", manifest));
  EXPECT_FALSE(isEd25519PublicKey("AAAA"));
}

TEST(CryptoTest, Sha256OfBytesAndFilesIsTheStandardDigest) {
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  TempDir folder;
  folder.write("abc.txt", "abc");
  EXPECT_EQ(sha256HexOfFile(folder.path() / "abc.txt"), sha256Hex("abc"));
  EXPECT_FALSE(sha256HexOfFile(folder.path() / "missing.txt"));
  EXPECT_FALSE(sha256HexOfFile(folder.path()));
}

}  // namespace
}  // namespace tw
