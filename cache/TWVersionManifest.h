#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Status.h"

namespace tw {

// A version's manifest as its server publishes it, read by the engine itself before anything of
// the version is downloaded: the token, the listed paths with their version suffixes, and the
// optional per-file tables the publishing tools add beside them, "urlSizes" (path to bytes) and
// "urlSha256" (path to the lower-case hex SHA-256 of the file), and the "sequence" a signed publish
// records (a whole number that grows with each publish of the app). Readers that do not know these
// keys ignore them.
struct TWVersionManifest {
  using Digests = std::map<std::string, std::string>;

  std::string versionToken;
  std::map<std::string, std::string> urlVersions;
  std::map<std::string, uint64_t> urlSizes;
  Digests urlSha256;
  // Absent in manifests published before sequences were recorded.
  std::optional<uint64_t> sequence;

  // A Corrupt status saying why when bytes are not such a manifest: not JSON, no "manifest"
  // object or token, or a table whose values have the wrong type.
  static Result<TWVersionManifest> parse(std::string_view bytes);

  // The path of a versioned URL: the text before its "?".
  static std::string pathOf(const std::string& url) { return url.substr(0, url.find('?')); }
};

}  // namespace tw
