/*
 * Runs the checks a signed version's manifest must pass, each giving a refusal message or absent.
 * signatureRefusal runs keysRefusal first, so a broken key list refuses before any verification is
 * tried. It then tries each key in turn. sequenceRefusal compares the manifest's publish sequence
 * with the newest signed release already taken.
 */
#include "cache/TWManifestSignature.h"

#include <cctype>

#include "platform/Ed25519.h"

namespace tw {

std::optional<std::string> TWManifestSignature::keysRefusal(const std::vector<std::string>& publicKeys) {
  // An empty list is refused outright; otherwise the loop below would pass with nothing checked.
  if (publicKeys.empty()) return "the app's UpdatePublicKey names no key, so no version can be verified";
  for (const auto& key : publicKeys) {
    if (!isEd25519PublicKey(key)) {
      // The offending key is quoted only when there are several, so the message says which one
      // failed.
      return "the app's UpdatePublicKey " + std::string(publicKeys.size() > 1 ? "\"" + key + "\" " : "") +
             "is not an Ed25519 public key (the Base64 text of 32 bytes), so no version can be verified";
    }
  }
  return std::nullopt;
}

std::optional<std::string> TWManifestSignature::signatureRefusal(const std::vector<std::string>& publicKeys,
                                                                 std::string_view manifestBytes,
                                                                 std::string signature,
                                                                 const std::string& version) {
  if (auto refusal = keysRefusal(publicKeys)) return refusal;
  // Blanks at both ends are trimmed, such as the trailing newline of the .sig file. The unsigned
  // char cast keeps isspace defined for bytes above 127.
  while (!signature.empty() && std::isspace(static_cast<unsigned char>(signature.back())))
    signature.pop_back();
  while (!signature.empty() && std::isspace(static_cast<unsigned char>(signature.front())))
    signature.erase(signature.begin());
  for (const auto& key : publicKeys) {
    // One key that verifies is enough.
    if (verifyEd25519(key, manifestBytes, signature)) return std::nullopt;
  }
  // Says "keys" when the app has more than one.
  return "the signature of version " + version + " does not verify with the app's public key" +
         (publicKeys.size() > 1 ? "s" : "");
}

std::optional<std::string> TWManifestSignature::sequenceRefusal(
    const TWVersionManifest& manifest, const std::optional<TWSignedRelease>& newest) {
  // Before any signed release is taken, any sequence or none passes.
  if (!newest) return std::nullopt;
  const std::string& version = manifest.versionToken;
  const std::string taken =
      "version " + newest->version + " (sequence " + std::to_string(newest->sequence) + ")";
  if (!manifest.sequence) {
    return "version " + version + " records no publish sequence, and this app has taken " + taken +
           ": a signed version without one is older, and the app does not go back";
  }
  // With newest at sequence 7, a manifest at sequence 5 is refused.
  if (*manifest.sequence < newest->sequence) {
    return "version " + version + " (sequence " + std::to_string(*manifest.sequence) + ") is older than " +
           taken + ", which this app has taken: the app does not go back";
  }
  // An equal sequence passes only for the same version token, such as the taken version fetched
  // again.
  if (*manifest.sequence == newest->sequence && version != newest->version) {
    return "version " + version + " has the same sequence as " + taken +
           ", which this app has taken: a newer version is published with a larger one";
  }
  // A larger sequence passes.
  return std::nullopt;
}

}  // namespace tw
