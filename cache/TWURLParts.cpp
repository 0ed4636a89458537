/*
 * Splits an absolute URL into its scheme, its authority, its raw path and its query. It first
 * drops any fragment, and it returns empty parts when the URL has no scheme. Percent decoding is
 * applied only when path() is asked for, and query items are matched by name without decoding.
 */
#include "cache/TWURLParts.h"

namespace tw {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two more characters must follow: "%41" becomes "A", while "%4" at the end and "%zz" are
    // copied as they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // A decoded byte may be any value, "/" and NUL included.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

TWURLParts TWURLParts::parse(std::string_view url) {
  TWURLParts parts;
  const auto fragment = url.find('#');
  // The fragment is cut off first, so a "?" or ":" inside it is never read.
  if (fragment != std::string_view::npos) url = url.substr(0, fragment);
  const auto colon = url.find(':');
  // A URL with no ":", or with an empty scheme, leaves every part empty.
  if (colon == std::string_view::npos || colon == 0) return parts;
  parts.scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?");
    parts.authority = std::string(rest.substr(0, end));
    // An authority that has no path or query after it leaves both of them empty.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  }
  const auto question = rest.find('?');
  parts.rawPath = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) parts.query = std::string(rest.substr(question + 1));
  return parts;
}

std::string TWURLParts::path() const {
  std::string decoded = percentDecode(rawPath);
  // "/a/" becomes "/a", while "/" stays as it is.
  if (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
  return decoded;
}

bool TWURLParts::hasQueryItem(std::string_view name) const {
  if (!query) return false;
  std::string_view rest = *query;
  while (true) {
    const auto amp = rest.find('&');
    std::string_view item = rest.substr(0, amp);
    // An item matches by the text before its first "=", so "name=" and "name" match but "names=1"
    // does not.
    if (item.substr(0, item.find('=')) == name) return true;
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace tw
