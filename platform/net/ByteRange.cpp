#include "platform/net/ByteRange.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace tw {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// 1*DIGIT that fits 64 bits; absent otherwise (too long a number cannot name a byte we hold).
std::optional<uint64_t> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One range of a Range header: "first-last", "first-" or "-suffix". last is absent for an open end.
struct Bounds {
  std::optional<uint64_t> first;
  std::optional<uint64_t> last;  // with first: the last byte; without: the suffix length
};

std::optional<Bounds> parseBounds(std::string_view text) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view before = text.substr(0, dash);
  const std::string_view after = text.substr(dash + 1);
  Bounds bounds;
  if (before.empty()) {
    bounds.last = digits(after);
    if (!bounds.last) return std::nullopt;
    return bounds;
  }
  bounds.first = digits(before);
  if (!bounds.first) return std::nullopt;
  if (!after.empty()) {
    bounds.last = digits(after);
    if (!bounds.last || *bounds.last < *bounds.first) return std::nullopt;
  }
  return bounds;
}

// The ranges of a "bytes=..." value; absent when it does not parse as one.
std::optional<std::vector<Bounds>> parseByteRanges(std::string_view value) {
  const size_t equals = value.find('=');
  if (equals == std::string_view::npos || !equalsIgnoringCase(trimmed(value.substr(0, equals)), "bytes"))
    return std::nullopt;
  std::vector<Bounds> ranges;
  std::string_view rest = value.substr(equals + 1);
  while (true) {
    const size_t comma = rest.find(',');
    // Empty list elements are allowed and ignored.
    if (const std::string_view element = trimmed(rest.substr(0, comma)); !element.empty()) {
      auto bounds = parseBounds(element);
      if (!bounds) return std::nullopt;
      ranges.push_back(*bounds);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (ranges.empty()) return std::nullopt;
  return ranges;
}

ByteRange whole(uint64_t size) { return ByteRange{200, 0, size}; }

}  // namespace

ByteRange ByteRange::answer(const HTTPHeaders& requestHeaders, uint64_t size) {
  auto field = [&](const char* name) -> std::optional<std::string_view> {
    auto it = requestHeaders.find(name);
    if (it == requestHeaders.end()) return std::nullopt;
    return std::string_view(it->second);
  };
  return answer(field(kRangeHeader), field(kIfRangeHeader), size);
}

ByteRange ByteRange::answer(std::optional<std::string_view> range, std::optional<std::string_view> ifRange,
                            uint64_t size) {
  if (!range || ifRange) return whole(size);
  const auto ranges = parseByteRanges(*range);
  // Several ranges would need a multipart answer: the whole representation serves them all.
  if (!ranges || ranges->size() != 1) return whole(size);
  const Bounds& bounds = ranges->front();
  if (!bounds.first) {
    const uint64_t suffix = *bounds.last;
    if (suffix == 0) return ByteRange{416, 0, 0};
    // Nothing can be cut from an empty representation: it is all there is.
    if (size == 0) return whole(size);
    const uint64_t length = std::min(suffix, size);
    return ByteRange{206, size - length, length};
  }
  if (*bounds.first >= size) return ByteRange{416, 0, 0};
  const uint64_t last = bounds.last ? std::min(*bounds.last, size - 1) : size - 1;
  return ByteRange{206, *bounds.first, last - *bounds.first + 1};
}

void ByteRange::addHeaders(HTTPHeaders& responseHeaders, uint64_t size) const {
  responseHeaders["Accept-Ranges"] = "bytes";
  if (isPartial()) {
    responseHeaders["Content-Range"] = "bytes " + std::to_string(offset) + "-" +
                                       std::to_string(offset + length - 1) + "/" + std::to_string(size);
  } else if (isUnsatisfiable()) {
    responseHeaders["Content-Range"] = "bytes */" + std::to_string(size);
  }
}

}  // namespace tw
