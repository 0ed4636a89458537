#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/TWUpdateState.h"
#include "cache/TWVersionManifest.h"

namespace tw {

// The rules a signed version's manifest must pass before anything of the version is fetched: its
// signature verifies with one of the app's public keys, and it is not older than the newest signed
// version the app has taken. Each check gives the reason a version is refused (naming it), or
// absent when it passes. Pure functions; any thread.
class TWManifestSignature {
 public:
  // Why no version can be verified with publicKeys (none, or one that is not an Ed25519 public
  // key: an app whose key list is broken takes no version at all rather than one it cannot check),
  // or absent.
  static std::optional<std::string> keysRefusal(const std::vector<std::string>& publicKeys);

  // Whether signature (the Base64 text of "manifest.json.sig", blanks around it ignored) is the
  // signature of manifestBytes by one of publicKeys, which keysRefusal must accept.
  static std::optional<std::string> signatureRefusal(const std::vector<std::string>& publicKeys,
                                                     std::string_view manifestBytes, std::string signature,
                                                     const std::string& version);

  // Whether manifest (of a signed version) may follow newest, the newest signed version the app has
  // taken. A version below newest's sequence, or another version with the same one, is refused;
  // so is a manifest without a sequence once a version with one was taken (publishers record one
  // from then on). Without newest, any sequence, or none, is taken.
  static std::optional<std::string> sequenceRefusal(const TWVersionManifest& manifest,
                                                    const std::optional<TWSignedRelease>& newest);
};

}  // namespace tw
