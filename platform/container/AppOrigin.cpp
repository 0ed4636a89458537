/*
 * Cuts a URL down to its origin text: the scheme before "://" and the authority up to the first
 * "/", "?" or "#", with any user information dropped and both parts lower-cased.
 */
#include "platform/container/AppOrigin.h"

#include <algorithm>
#include <cctype>

namespace tw {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::string originOfURL(const std::string& url) {
  size_t schemeEnd = url.find("://");
  // No "://", or one at the very start, means there is no scheme, so the result is empty.
  if (schemeEnd == std::string::npos || schemeEnd == 0) {
    return {};
  }
  size_t authorityStart = schemeEnd + 3;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  std::string authority = url.substr(
      authorityStart, authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityStart);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    authority.erase(0, at + 1);
  }
  if (authority.empty()) {
    return {};
  }
  return lower(url.substr(0, schemeEnd)) + "://" + lower(authority);
}

}  // namespace tw
