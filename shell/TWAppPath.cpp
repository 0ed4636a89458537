/*
 * Resolves a raw URL path the way a web server would before it is checked against the app path.
 * normalize first rewrites backslashes and the escapes a server reads as dots or slashes into one
 * decoded string, then walks it segment by segment on a stack of names, and rebuilds a slash-led
 * path from what remains. isWithin then compares such a result with the app path by prefix plus a
 * segment boundary.
 */
#include "shell/TWAppPath.h"

#include <vector>

namespace tw {

namespace {

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The character the escape "%XY" at text[at] stands for when a server would read it as path
// syntax; text holds at least two characters after at.
std::optional<char> pathSyntaxEscape(std::string_view text, size_t at) {
  // Only the second character is lowered: the first character of each recognised escape is a
  // digit, so "%2E" and "%2e" both decode.
  const char high = text[at + 1];
  const char low = lowerAscii(text[at + 2]);
  if (high == '2' && low == 'e') return '.';
  if (high == '2' && low == 'f') return '/';
  if (high == '5' && low == 'c') return '/';
  if (high == '0' && low == '0') return '\0';
  return std::nullopt;
}

}  // namespace

std::optional<std::string> TWAppPath::normalize(std::string_view rawPath) {
  std::string decoded;
  decoded.reserve(rawPath.size());
  for (size_t i = 0; i < rawPath.size(); ++i) {
    if (rawPath[i] == '\\') {
      decoded += '/';
      continue;
    }
    // The bound guarantees two characters after the '%', as pathSyntaxEscape needs; a '%' near the
    // end is copied as written.
    if (rawPath[i] == '%' && i + 2 < rawPath.size()) {
      if (auto syntax = pathSyntaxEscape(rawPath, i)) {
        // An encoded NUL rejects the whole path instead of being copied into it.
        if (*syntax == '\0') return std::nullopt;
        decoded += *syntax;
        i += 2;
        continue;
      }
    }
    decoded += rawPath[i];
  }

  std::vector<std::string_view> segments;
  std::string_view rest = decoded;
  bool endsInFolder = true;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // True when the last segment was followed by a slash or was empty, "." or "..": "/a/b" keeps
    // no trailing slash, while "/a/b/" and "/a/b/c/.." both come out as "/a/b/" or "/a/"
    // respectively.
    endsInFolder = slash != std::string_view::npos || segment.empty() || segment == "." || segment == "..";
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // A ".." with nothing left to pop would climb above the root: "/../x" yields absent.
      if (segments.empty()) return std::nullopt;
      segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }

  std::string normalized;
  for (std::string_view segment : segments) {
    normalized += '/';
    normalized += segment;
  }
  // An empty input, or one made only of slashes and dots, becomes "/".
  if (normalized.empty() || endsInFolder) normalized += '/';
  return normalized;
}

bool TWAppPath::isWithin(std::string_view path, std::string_view appPath) {
  if (!path.starts_with(appPath)) return false;
  // "/App" matches "/App" and "/App/x" but not "/Apps"; when appPath ends in '/', any prefix match
  // is already on a boundary.
  return path.size() == appPath.size() || path[appPath.size()] == '/' || appPath.ends_with('/');
}

}  // namespace tw
