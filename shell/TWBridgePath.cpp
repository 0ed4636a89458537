/*
 * Rewrites a decoded URL path so that each bridge folder "/cdvload/" or "/scripts/" (any case),
 * together with one "/segment" right before it if present, becomes "/www/". A path without any
 * such folder yields nothing. fileForURL parses a URL, maps its path this way and hands the result
 * to TWBundlePath::resolveInWWW. The scan is one left-to-right pass over the path, built on the
 * small helpers above it.
 */
#include "shell/TWBridgePath.h"

#include "cache/TWBundlePath.h"
#include "cache/TWURLParts.h"

namespace tw {

namespace {

// ASCII only, the same set as the pattern's [\da-zA-Z\-_].
bool isSegmentChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// lowerWord must already be lower case; only text's ASCII capitals are folded.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerWord[i]) return false;
  }
  return true;
}

// Length of "/cdvload/" or "/scripts/" (any case) starting at pos, or 0.
size_t bridgeFolderAt(std::string_view path, size_t pos) {
  for (std::string_view word : {"cdvload", "scripts"}) {
    // The word plus both slashes: "cdvload" gives 9.
    const size_t length = word.size() + 2;
    // The bounds test comes first so neither slash check nor substr reads past the end.
    if (pos + length > path.size() || path[pos] != '/' || path[pos + length - 1] != '/') continue;
    if (equalsIgnoringCase(path.substr(pos + 1, word.size()), word)) return length;
  }
  return 0;
}

}  // namespace

std::optional<std::string> TWBridgePath::mapPath(std::string_view path) {
  std::string mapped;
  mapped.reserve(path.size());
  bool matched = false;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      // The optional leading segment is tried first, as the pattern's greedy group would be.
      size_t segmentEnd = i + 1;
      while (segmentEnd < path.size() && isSegmentChar(path[segmentEnd])) ++segmentEnd;
      // The segment is tried first, so "/scripts/scripts/a" takes "scripts" as the segment and
      // becomes "/www/a".
      if (segmentEnd > i + 1) {
        if (size_t length = bridgeFolderAt(path, segmentEnd)) {
          mapped += "/www/";
          i = segmentEnd + length;
          matched = true;
          continue;
        }
      }
      if (size_t length = bridgeFolderAt(path, i)) {
        mapped += "/www/";
        i += length;
        matched = true;
        continue;
      }
    }
    // A slash whose segment leads to no folder is copied alone, so later folders are still found:
    // "/a/b/scripts/x" becomes "/a/www/x".
    mapped += path[i++];
  }
  // Absent rather than the unchanged path, so callers can tell "no bridge path" apart.
  if (!matched) return std::nullopt;
  return mapped;
}

std::optional<std::filesystem::path> TWBridgePath::fileForURL(const std::filesystem::path& bundleDirectory,
                                                              std::string_view url) {
  auto mapped = mapPath(TWURLParts::parse(url).path());
  if (!mapped) return std::nullopt;
  return TWBundlePath::resolveInWWW(bundleDirectory, *mapped);
}

}  // namespace tw
