/*
 * Checks the texts that the manifest signature rules return. They return no value when a version
 * may be taken, and an explanation when it is refused. Keys come from the update policy's
 * publicKey text, split into a list. A manifest is accepted when any listed key verifies the
 * Ed25519 signature over its exact bytes, and a single malformed key refuses everything. The
 * sequence check compares a version against the newest signed release already taken and refuses
 * any that would move backwards.
 */
#include <gtest/gtest.h>

#include "cache/TWManifestSignature.h"
#include "cache/TWUpdatePolicy.h"
#include "platform/Ed25519.h"

namespace tw {
namespace {

TEST(TWManifestSignatureTest, AnyOfTheAppsKeysVerifiesAndABrokenKeyListVerifiesNothing) {
  const Ed25519KeyPair oldKey = generateEd25519KeyPair();
  const Ed25519KeyPair newKey = generateEd25519KeyPair();
  const Ed25519KeyPair otherKey = generateEd25519KeyPair();
  const std::string manifest = R"({"manifest": {"versionToken": "v2"}})";
  // The signature text gets a trailing newline, and the cases below still expect it to verify.
  const std::string byNewKey = *signEd25519(newKey.privateKeyPem, manifest) + "\n";

  // The preference lists keys separated by blanks or commas, as a publisher moving to a new key has it.
  TWUpdatePolicy policy;
  // Blanks, a comma and a newline surround and separate the two keys. publicKeys() is expected to
  // strip them all and return exactly the two keys, in order.
  policy.publicKey = " " + oldKey.publicKey + ",\n" + newKey.publicKey + " ";
  const auto keys = policy.publicKeys();
  EXPECT_EQ(keys, (std::vector<std::string>{oldKey.publicKey, newKey.publicKey}));
  // Signed by the second key, so the list verifies even though its first key does not.
  EXPECT_EQ(TWManifestSignature::signatureRefusal(keys, manifest, byNewKey, "v2"), std::nullopt);
  // With one key the message says "key". With two or more, as in the next check, it says "keys".
  EXPECT_EQ(TWManifestSignature::signatureRefusal({oldKey.publicKey}, manifest, byNewKey, "v2"),
            "the signature of version v2 does not verify with the app's public key");
  EXPECT_EQ(
      TWManifestSignature::signatureRefusal({oldKey.publicKey, otherKey.publicKey}, manifest, byNewKey, "v2"),
      "the signature of version v2 does not verify with the app's public keys");
  // One added space in the manifest makes the same signature fail, so the bytes are checked
  // exactly.
  EXPECT_EQ(TWManifestSignature::signatureRefusal(keys, manifest + " ", byNewKey, "v2"),
            "the signature of version v2 does not verify with the app's public keys");

  // One key that is not a key, and the app takes nothing, not even what its good key signed.
  EXPECT_EQ(TWManifestSignature::signatureRefusal({newKey.publicKey, "not-a-key"}, manifest, byNewKey, "v2"),
            "the app's UpdatePublicKey \"not-a-key\" is not an Ed25519 public key (the Base64 text of 32 "
            "bytes), so no version can be verified");
  // Checks the key list alone, with no manifest. Unlike signatureRefusal, this message does not
  // quote the bad key.
  EXPECT_EQ(TWManifestSignature::keysRefusal({"not-a-key"}),
            "the app's UpdatePublicKey is not an Ed25519 public key (the Base64 text of 32 bytes), so no "
            "version can be verified");
  // Only separators, so publicKeys() yields an empty list, which gets its own refusal.
  policy.publicKey = " , ";
  EXPECT_EQ(TWManifestSignature::keysRefusal(policy.publicKeys()),
            "the app's UpdatePublicKey names no key, so no version can be verified");
}

TEST(TWManifestSignatureTest, ASignedVersionBelowTheNewestTakenIsRefused) {
  // Builds a manifest with only the token and the sequence set.
  auto manifest = [](const char* version, std::optional<uint64_t> sequence) {
    TWVersionManifest parsed;
    parsed.versionToken = version;
    parsed.sequence = sequence;
    return parsed;
  };
  // The newest release taken so far: "v2" at sequence 200.
  const TWSignedRelease newest{"v2", 200};
  struct Case {
    const char* name;
    TWVersionManifest manifest;
    std::optional<TWSignedRelease> newest;
    std::optional<std::string> refusal;
  };
  // An equal sequence is accepted for the same token and refused for a different one. A missing
  // sequence is refused only once a release with a sequence has been taken.
  const Case cases[] = {
      {"newer", manifest("v3", 300), newest, std::nullopt},
      {"the newest again", manifest("v2", 200), newest, std::nullopt},
      {"older", manifest("v1", 100), newest,
       "version v1 (sequence 100) is older than version v2 (sequence 200), which this app has taken: the app "
       "does not go back"},
      {"another with the same sequence", manifest("v1", 200), newest,
       "version v1 has the same sequence as version v2 (sequence 200), which this app has taken: a newer "
       "version is published with a larger one"},
      {"none after one with a sequence", manifest("v1", std::nullopt), newest,
       "version v1 records no publish sequence, and this app has taken version v2 (sequence 200): a signed "
       "version without one is older, and the app does not go back"},
      // Until a version with a sequence was taken, versions published before sequences existed are
      // taken as they always were.
      {"none before any", manifest("v1", std::nullopt), std::nullopt, std::nullopt},
      {"the first with one", manifest("v1", 100), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TWManifestSignature::sequenceRefusal(c.manifest, c.newest), c.refusal);
  }
}

}  // namespace
}  // namespace tw
