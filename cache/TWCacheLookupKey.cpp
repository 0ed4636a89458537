/*
 * Builds the lookup key from a URL's path, keeping the query only when it reads as a version
 * suffix.
 */
#include "cache/TWCacheLookupKey.h"

#include "cache/TWURLParts.h"

namespace tw {

bool TWCacheLookupKey::queryIsParameters(std::string_view query) {
  // Searching from index 1 ignores a leading "=": "=abc" counts as a suffix, while "v=1" counts as
  // parameters.
  const auto equals = query.find('=', 1);
  return equals != std::string_view::npos;
}

std::string TWCacheLookupKey::forURL(std::string_view url, TrailingSlash rule) {
  const auto parts = TWURLParts::parse(url);
  std::string key = parts.path();
  if (parts.query && !parts.query->empty() && !queryIsParameters(*parts.query)) {
    key += '?';
    key += *parts.query;
  }
  if (rule == TrailingSlash::Keep && !url.empty() && url.back() == '/') key += '/';
  return key;
}

}  // namespace tw
