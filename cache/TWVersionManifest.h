#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Status.h"

namespace tw {

// A patch a version offers for one of its files: it rebuilds the file from the file of the same
// path whose content hash is base (TWBytePatch).
struct TWPatchOffer {
  std::string base;    // the content hash (TWFileChecksum's form) of the file it applies to
  std::string path;    // where the server has it, e.g. "/MyApp/tidewell-patches/<base>-<file>.zst"
  uint64_t size = 0;   // its bytes
  std::string sha256;  // its lower-case hex SHA-256
  bool operator==(const TWPatchOffer&) const = default;
};

// A version's manifest as its server publishes it, read by the engine itself before anything of
// the version is downloaded: the token, the listed paths with their version suffixes, and the
// optional per-file tables the publishing tools add beside them, "urlSizes" (path to bytes),
// "urlSha256" (path to the lower-case hex SHA-256 of the file) and "urlPatches" (path to the
// patches that rebuild it from earlier versions: [{"base", "path", "size", "sha256"}]), and the
// "sequence" a signed publish records (a whole number that grows with each publish of the app).
// Readers that do not know these keys ignore them.
struct TWVersionManifest {
  using Digests = std::map<std::string, std::string>;
  using Patches = std::map<std::string, std::vector<TWPatchOffer>>;

  std::string versionToken;
  std::map<std::string, std::string> urlVersions;
  std::map<std::string, uint64_t> urlSizes;
  Digests urlSha256;
  // Only well-formed offers: a patch is never needed (the whole file always is the way back), so
  // one that cannot be read is left out rather than the manifest refused.
  Patches urlPatches;
  // Absent in manifests published before sequences were recorded.
  std::optional<uint64_t> sequence;

  // A Corrupt status saying why when bytes are not such a manifest: not JSON, no "manifest"
  // object or token, or a table whose values have the wrong type.
  static Result<TWVersionManifest> parse(std::string_view bytes);

  // The path of a versioned URL: the text before its "?".
  static std::string pathOf(const std::string& url) { return url.substr(0, url.find('?')); }
};

}  // namespace tw
