/*
 * Filters the headers a page asks to send against a list of browser-owned names and prefixes,
 * compared case-insensitively. Response headers are reported back under lower-cased names, without
 * the cookie-setting fields.
 */
#include "http/TWHttpHeadersUtils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace tw {
namespace {

// Names that the browser owns; an entry ending in "-" is a prefix.
constexpr std::array<std::string_view, 23> kForbiddenRequestHeaders = {
    "accept-charset",
    "accept-encoding",
    "access-control-request-headers",
    "access-control-request-method",
    "connection",
    "content-length",
    "cookie",
    "cookie2",
    "date",
    "dnt",
    "expect",
    "host",
    "keep-alive",
    "origin",
    "proxy-",
    "sec-",
    "referer",
    "te",
    "trailer",
    "transfer-encoding",
    "upgrade",
    "user-agent",
    "via",
};

std::string lowerASCII(std::string text) {
  // Casting to unsigned char keeps bytes above 0x7F within the range std::tolower accepts.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Example: "Sec-Fetch-Mode" lowers to a name starting with "sec-" and is dropped. "Proxy" on its
// own is kept because the prefix entry includes the dash, and "Cookie-Extra" is kept because
// "cookie" must match the whole name.
bool isForbidden(const std::string& name) {
  const std::string lowered = lowerASCII(name);
  return std::any_of(kForbiddenRequestHeaders.begin(), kForbiddenRequestHeaders.end(),
                     [&](std::string_view entry) {
                       if (entry.ends_with('-')) return std::string_view(lowered).starts_with(entry);
                       return lowered == entry;
                     });
}

}  // namespace

HTTPHeaders TWHttpHeadersUtils::processRequestHeaders(const HTTPHeaders& headers) {
  HTTPHeaders kept;
  for (const auto& [name, value] : headers) {
    if (!isForbidden(name)) kept.emplace(name, value);
  }
  return kept;
}

Json TWHttpHeadersUtils::processResponseHeaders(const HTTPHeaders& headers) {
  Json processed = Json::object();
  for (const auto& [name, value] : headers) {
    std::string lowered = lowerASCII(name);
    // Set-Cookie and Set-Cookie2 are skipped, so the page never sees the cookies a response sets.
    if (lowered == "set-cookie" || lowered == "set-cookie2") continue;
    // Names that differ only in case land on one key, and whichever is iterated last wins.
    processed[lowered] = value;
  }
  return processed;
}

}  // namespace tw
