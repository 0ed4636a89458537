/*
 * Implements URLParser on curl's URL API: every call parses its text into a fresh CURLU handle
 * that accepts any scheme, reads the wanted parts back as strings and frees the handle when the
 * unique_ptr leaves scope. A failure to allocate or to parse gives nullopt.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/net/URLParser.h"

namespace tw {
namespace {

using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

Handle makeHandle() { return Handle(curl_url(), &curl_url_cleanup); }

// Any scheme is accepted here (callers decide which they take); curl knows only its own otherwise.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

// nullopt when curl has no such part; copying lets curl's string be freed at once.
std::optional<std::string> part(CURLU* handle, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::optional<URLComponents> URLParser::parse(const std::string& text) {
  Handle handle = makeHandle();
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), kParseFlags) != CURLUE_OK)
    return std::nullopt;
  URLComponents components;
  components.scheme = lower(part(handle.get(), CURLUPART_SCHEME).value_or(""));
  components.host = lower(part(handle.get(), CURLUPART_HOST).value_or(""));
  if (auto port = part(handle.get(), CURLUPART_PORT)) components.port = std::stoi(*port);
  components.path = part(handle.get(), CURLUPART_PATH).value_or("");
  return components;
}

std::optional<std::string> URLParser::resolve(const std::string& base, const std::string& reference) {
  Handle handle = makeHandle();
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), kParseFlags) != CURLUE_OK)
    return std::nullopt;
  // Setting a URL on a handle that holds one resolves it as a reference against that one.
  if (curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), kParseFlags) != CURLUE_OK)
    return std::nullopt;
  // The resolved URL comes back whole, as curl normalizes it.
  return part(handle.get(), CURLUPART_URL);
}

std::optional<std::string> URLParser::queryItem(const std::string& text, const std::string& name) {
  Handle handle = makeHandle();
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), kParseFlags) != CURLUE_OK)
    return std::nullopt;
  const std::string query = part(handle.get(), CURLUPART_QUERY).value_or("");
  // Split before decoding: a decoded value may itself hold "&" or "=".
  for (size_t start = 0; start <= query.size();) {
    const size_t end = std::min(query.find('&', start), query.size());
    const std::string item = query.substr(start, end - start);
    const size_t equals = item.find('=');
    // The first item whose name matches wins; an item with no '=' matches on its whole text and
    // gives an empty value, e.g. name "b" in "a=1&b" yields "".
    if (item.substr(0, equals) == name) {
      const std::string raw = equals == std::string::npos ? "" : item.substr(equals + 1);
      int length = 0;
      char* decoded = curl_easy_unescape(nullptr, raw.c_str(), static_cast<int>(raw.size()), &length);
      if (!decoded) return std::nullopt;
      std::string value(decoded, static_cast<size_t>(length));
      curl_free(decoded);
      return value;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace tw
