/*
 * Checks cached resources against their URLs and reads Content-Type headers into entries. Every
 * check path feeds the shared verdict in isCorrupted: a file on disk, a file hashed while it was
 * received, or bytes in memory. That verdict treats the URL's query as the expected content hash.
 * A mismatch is excused only for the start page, the manifest or the module info, and only when
 * their content states that query as its version token. The line-terminator and pattern helpers
 * reproduce the behaviour of a regular expression with plain string code.
 */
#include "cache/TWResourceVerifier.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <sstream>
#include <system_error>
#include <vector>

#include "cache/TWCacheLogging.h"
#include "cache/TWFileChecksum.h"
#include "platform/AtomicFile.h"

namespace tw {
namespace {

// Each byte goes through unsigned char, because std::tolower is undefined for negative values.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A text that holds only blanks and tabs gives "".
std::string trimSpacesAndTabs(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Where the first line terminator at or after from stands (the text's size when there is none), as
// a regular expression's "." refuses to match it (LF, VT, FF, CR, NEL, LS, PS).
size_t lineEnd(const std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return i;
    // These are the UTF-8 encodings of NEL (two bytes) and of LS and PS (three bytes each).
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return i;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      return i;
    }
  }
  return text.size();
}

// "^/.+<marker>.+": the url starts with "/", has at least one character before the marker and
// at least one after it, none of them a line terminator.
bool matchesVersionTokenResource(const std::string& url, const std::string& marker) {
  // The whole URL must fit on one line, because "." in the pattern never crosses a terminator.
  if (url.empty() || url[0] != '/' || lineEnd(url, 0) != url.size()) return false;
  // The search starts at index 2, so at least one character stands between the leading "/" and the
  // marker. For example, "/x/index.html?abc" matches at 2, and 2 + 12 < 17. "/index.html?abc" does
  // not match, because its only marker is at 0.
  for (size_t at = url.find(marker, 2); at != std::string::npos; at = url.find(marker, at + 1)) {
    if (at + marker.size() < url.size()) return true;
  }
  return false;
}

// The verdict shared by files and bytes in memory: computed is the content's hash (empty when it
// could not be read), carriesToken looks for a version token in the content.
bool isCorrupted(const TWCacheEntry& entry, const std::string& computed,
                 const std::function<bool(const std::string& versionToken)>& carriesToken) {
  const std::string& url = entry.urlText();
  // For example, "/a.js?abc" expects the hash "abc". A URL without "?" is never judged corrupt.
  size_t question = url.find('?');
  if (question == std::string::npos) return false;
  std::string expected = url.substr(question + 1);
  // An empty query, or a hash that could not be computed (""), gives no verdict, so the resource
  // passes.
  if (expected.empty() || computed.empty() || expected == computed) return false;
  // The token is looked for only when the URL names one of the version-token resources; the lookup
  // may read the file.
  if (TWResourceVerifier::canFileBeVerifiedByVersionToken(url) && carriesToken(expected)) return false;
  cacheLogError(entry.logger, "Checksum failed for file " + url + ". Received hash: " + expected +
                                  " | Calculated hash: " + computed);
  return true;
}

}  // namespace

void TWResourceVerifier::processContentType(const std::optional<std::string>& contentType,
                                            TWCacheEntry& entry) {
  if (!contentType) {
    cacheLogDebug(entry.logger, "Unable to process content type: (null)");
    return;
  }
  // Example: "Text/HTML; charset=UTF-8" is lowercased and split into "text/html" and "
  // charset=utf-8". That gives the mimeType "text/html" and the encoding "utf-8".
  std::string value = lowercase(*contentType);
  std::vector<std::string> parts;
  std::stringstream stream(value);
  for (std::string part; std::getline(stream, part, ';');) parts.push_back(part);
  // std::getline drops a trailing empty field, so one is added back. An empty value therefore sets
  // the mimeType to "".
  if (value.empty() || value.back() == ';') parts.push_back("");
  if (parts.empty()) return;
  entry.mimeType = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    // Only the parameters after the first part are searched, and only the first part that holds
    // "charset=" is used.
    if (parts[i].find("charset=") == std::string::npos) continue;
    std::string charset = trimSpacesAndTabs(parts[i]);
    size_t first = charset.find('=');
    size_t second = charset.find('=', first + 1);
    // The value ends at a second "=": "charset=utf-8=x" gives "utf-8".
    entry.encoding =
        charset.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    break;
  }
}

Status TWResourceVerifier::validateDownloadedResource(const TWCacheEntry& entry,
                                                      const std::filesystem::path& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    return Status::notFound("Unable to validate downloaded file");
  }
  auto size = std::filesystem::file_size(path, ec);
  // A size that cannot be read counts as missing.
  if (ec || size == 0) return Status::notFound("File not found or is empty");
  if (isResourceFileCorrupted(entry, path)) return Status::corrupt("File is corrupt or invalid");
  return Status::ok();
}

Status TWResourceVerifier::validateReceivedResource(const TWCacheEntry& entry,
                                                    const std::filesystem::path& path,
                                                    const TWFileDigests::Result& digests) {
  // The size comes from the digests, so an empty file is refused without touching the disk.
  if (digests.size == 0) return Status::notFound("File not found or is empty");
  if (isReceivedResourceCorrupted(entry, path, digests)) return Status::corrupt("File is corrupt or invalid");
  return Status::ok();
}

bool TWResourceVerifier::isReceivedResourceCorrupted(const TWCacheEntry& entry,
                                                     const std::filesystem::path& path,
                                                     const TWFileDigests::Result& digests) {
  // The hash taken while receiving is used, so the file is read only when a version token must be
  // looked for.
  return isCorrupted(entry, digests.contentHash,
                     [&](const std::string& token) { return resourceContent(path, token); });
}

bool TWResourceVerifier::isResourceFileCorrupted(const TWCacheEntry& entry,
                                                 const std::filesystem::path& path) {
  // Returning early here skips hashing the file when the URL has no query.
  if (entry.urlText().find('?') == std::string::npos) return false;
  // A file whose hash cannot be computed gives "", which passes.
  return isCorrupted(entry, TWFileChecksum::contentHashOfFile(path).value_or(""),
                     [&](const std::string& token) { return resourceContent(path, token); });
}

bool TWResourceVerifier::isResourceContentCorrupted(const TWCacheEntry& entry, std::string_view content) {
  if (entry.urlText().find('?') == std::string::npos) return false;
  return isCorrupted(entry, TWFileChecksum::contentHashOfData(content),
                     [&](const std::string& token) { return contentCarriesVersionToken(content, token); });
}

bool TWResourceVerifier::canFileBeVerifiedByVersionToken(const std::string& url) {
  return matchesVersionTokenResource(url, "/moduleservices/moduleinfo?") ||
         matchesVersionTokenResource(url, "/index.html?") ||
         matchesVersionTokenResource(url, "/manifest.json?");
}

bool TWResourceVerifier::resourceContent(const std::filesystem::path& path, const std::string& versionToken) {
  std::error_code ec;
  // A missing file is not logged here; only a failed read of an existing file is logged.
  if (!std::filesystem::exists(path, ec)) return false;
  std::optional<std::string> text = readWholeFile(path);
  if (!text) {
    cacheLogError(sharedCacheLogger(), "Unable to validate the content of the resource");
    return false;
  }
  return contentCarriesVersionToken(*text, versionToken);
}

bool TWResourceVerifier::contentCarriesVersionToken(std::string_view text, const std::string& versionToken) {
  // Case-insensitive search for either the start page's assignment of the token in double
  // quotes to the loader's indexVersionToken property, on one line, or the manifest's
  // "versionToken": "<token>" (with any JSON whitespace around the colon: the manifest may be
  // written indented).
  std::string haystack = lowercase(std::string(text));
  // Both the text and the token are lowercased, so the match ignores case. The quotes make the
  // token match only whole.
  std::string quoted = "\"" + lowercase(versionToken) + "\"";
  const std::string key = "\"versiontoken\"";
  auto skipJsonWhitespace = [&haystack](size_t at) {
    while (at < haystack.size() &&
           (haystack[at] == ' ' || haystack[at] == '\t' || haystack[at] == '\n' || haystack[at] == '\r')) {
      ++at;
    }
    return at;
  };
  // Example: '"versionToken" :\n "AbC"' carries the token "abc".
  for (size_t at = haystack.find(key); at != std::string::npos; at = haystack.find(key, at + 1)) {
    size_t colon = skipJsonWhitespace(at + key.size());
    // A key that is not followed by a colon, such as one used as a value, is skipped.
    if (colon >= haystack.size() || haystack[colon] != ':') continue;
    // compare succeeds only when the whole quoted token starts right after the colon and any
    // whitespace.
    if (haystack.compare(skipJsonWhitespace(colon + 1), quoted.size(), quoted) == 0) return true;
  }
  const std::string property = "twmanifestloader.indexversiontoken";
  // Example: 'TWManifestLoader.indexVersionToken = "abc";'. The "=" and the whole quoted token
  // must both come before the end of that line.
  for (size_t at = haystack.find(property); at != std::string::npos; at = haystack.find(property, at + 1)) {
    size_t from = at + property.size();
    size_t end = lineEnd(haystack, from);
    size_t equals = haystack.find('=', from);
    // An "=" found only on a later line is ignored.
    if (equals == std::string::npos || equals >= end) continue;
    size_t token = haystack.find(quoted, equals + 1);
    if (token != std::string::npos && token + quoted.size() <= end) return true;
  }
  return false;
}

}  // namespace tw
